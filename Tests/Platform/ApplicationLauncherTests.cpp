/*
 * Runs the launcher and the workspace against small shell scripts in scratch folders, each of
 * which writes down what it was called with. What they start runs on its own, so a test waits with
 * eventually for the record before reading it. For the workspace, PATH points at the scratch
 * folder, which makes the script there the xdg-open that is found.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Platform/ApplicationLauncher.h"
#include "Platform/WebURL.h"
#include "Platform/Workspace.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {
namespace {

TEST(DetachedLauncherTest, StartsTheProgramOrReportsThatItCannot) {
    ScratchFolder scratch("launch");
    const std::filesystem::path& folder = scratch.path();
    auto program = folder / "quorvel";
    auto marker = folder / "started";
    // Records the number of arguments, the first two and the shell's own process number. The 2
    // below shows that the argument with a space stayed whole.
    std::ofstream(program) << "#!/bin/sh\necho \"$#:$1:$2:$$\" > '" << marker.string() << "'\n";
    chmod(program.c_str(), 0700);

    DetachedLauncher absent(folder / "absent");
    // The launch is detached, yet a program that cannot be started is still reported to the
    // caller.
    EXPECT_FALSE(absent.launchInBackground());
    EXPECT_EQ(absent.program(), folder / "absent");
    EXPECT_EQ(absent.launchedProcess(), std::nullopt);
    DetachedLauncher launcher(program, {"-e", "two words"});
    EXPECT_TRUE(launcher.launchInBackground());
    // The shell creates the file before echo writes to it, so existence alone could mean an empty
    // line.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
    std::string line;
    std::getline(std::ifstream(marker), line);
    // The process it tells of is the program itself, not the one that started it.
    ASSERT_TRUE(launcher.launchedProcess());
    EXPECT_EQ(line, "2:-e:two words:" + std::to_string(*launcher.launchedProcess()));

    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").filename(), "quorvel");
    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(DesktopWorkspace, OpensWebAndFileAddressesWithXDGOpenAndNothingElse) {
    ScratchFolder scratch("workspace");
    auto opened = scratch.path() / "opened";
    auto opener = scratch.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    chmod(opener.c_str(), 0700);
    // Nothing else is on PATH, but the script still runs: /bin/sh is named in full and printf is
    // built into the shell.
    ScopedEnv path("PATH", scratch.path().string());

    DesktopWorkspace workspace;
    EXPECT_FALSE(workspace.open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_FALSE(workspace.open("not a url"));
    EXPECT_FALSE(std::filesystem::exists(opened));
    EXPECT_TRUE(workspace.open("https://updates.quorvel.example/download"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(opened) && std::filesystem::file_size(opened) > 0; }));
    std::string line;
    std::getline(std::ifstream(opened), line);
    EXPECT_EQ(line, "https://updates.quorvel.example/download");
    EXPECT_FALSE(workspace.isRunning("com.apple.Notes"));

    // This folder was never made, so no opener is found and an address accepted above now gives
    // false.
    ScopedEnv noOpener("PATH", (scratch.path() / "empty").string());
    EXPECT_FALSE(workspace.open("https://updates.quorvel.example/download"));
}

TEST(DesktopWorkspace, RevealingFilesOpensEachFolderThatHoldsOneOnce) {
    ScratchFolder scratch("reveal");
    auto opened = scratch.path() / "opened";
    auto opener = scratch.path() / "xdg-open";
    // Appends, because the opener runs once for each folder.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    chmod(opener.c_str(), 0700);
    ScopedEnv path("PATH", scratch.path().string());

    DesktopWorkspace workspace;
    EXPECT_FALSE(workspace.revealFiles({}));
    EXPECT_FALSE(workspace.revealFiles({"https://example.org/a.html"}));
    // Three files in two folders: the first two share 发布 1, so two lines are expected.
    EXPECT_TRUE(workspace.revealFiles({WebURL::fileURL("/tmp/发布 1/a.md"), WebURL::fileURL("/tmp/发布 1/images"),
                                       WebURL::fileURL("/tmp/b.html")}));
    auto lines = [&] {
        std::vector<std::string> read;
        std::ifstream in(opened);
        for (std::string line; std::getline(in, line);) read.push_back(line);
        // Sorted because the openers run on their own and may finish in either order.
        std::sort(read.begin(), read.end());
        return read;
    };
    EXPECT_TRUE(eventually([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"file:///tmp", WebURL::fileURL("/tmp/发布 1")}));
}

}  // namespace
}  // namespace velloran
