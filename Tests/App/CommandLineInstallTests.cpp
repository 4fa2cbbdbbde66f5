/*
 * Checks what installing a link to the command-line program leaves on disk and what the user is
 * told about it. The paths for the program, the home link and the system link all lie in a scratch
 * folder, so installing does not touch the real ones. The install tests arrange the disk, run the
 * install and compare the outcome's kind, the links and the message built from that outcome. The
 * home folder is tried first, the system folder when the home link cannot be created, and failure
 * is reported when neither works. Quoting of the MCP command is checked on plain strings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "App/CommandLineInstall.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;
using Kind = CommandLineInstall::Outcome::Kind;

namespace {

struct InstallFixture {
    // Must stay the first member, since the paths below are built from it. Only the program's
    // folder is created in the constructor; the folders of both links are left for install() to
    // make.
    ScratchFolder scratch{"cli-install"};
    fs::path program = scratch.path() / "bin" / "velloran";
    fs::path homeLink = scratch.path() / "home" / ".local" / "bin" / "velloran";
    fs::path systemLink = scratch.path() / "usr-local-bin" / "velloran";

    InstallFixture() {
        fs::create_directories(program.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before chmod makes it executable.
        std::ofstream(program) << "#!/bin/sh\n";
        ::chmod(program.c_str(), 0755);
    }
    CommandLineInstall::Outcome install() { return CommandLineInstall::install(program, homeLink, systemLink); }
    // Reads program when it is called, so a test that moves the program gets a message for the new
    // place. The home link is not passed; its path has to come from the outcome.
    std::string message(const CommandLineInstall::Outcome& outcome) {
        return CommandLineInstall::message(outcome, program, systemLink);
    }
    // A file where a folder of the path must go: creating the link there fails for anyone, root included.
    void block(const fs::path& link) {
        // For the home link this makes home/.local a folder and home/.local/bin a file. The link's
        // parent must not be a folder already, or the file could not be written.
        fs::create_directories(link.parent_path().parent_path());
        std::ofstream(link.parent_path()) << "not a folder";
    }
};

}  // namespace

TEST(CommandLineInstall, LinksIntoTheHomeFolderAndReplacesOnlyLinks) {
    InstallFixture fixture;
    auto first = fixture.install();
    EXPECT_EQ(first.kind, Kind::installed);
    // read_symlink gives the target as stored in the link, without following it, so the link must
    // hold the program's exact path.
    EXPECT_EQ(fs::read_symlink(fixture.homeLink), fixture.program);
    EXPECT_EQ(fixture.message(first),
              "命令行已安装到 " + fixture.homeLink.string() + "。如果终端找不到，请把 ~/.local/bin 加入 PATH。");
    // Installing twice replaces the link, which led where it leads now: nothing to tell.
    EXPECT_EQ(fixture.message(fixture.install()), fixture.message(first));

    // A link elsewhere, whose target may be gone, is a link all the same; the user hears where it led.
    for (const auto& elsewhere : {fixture.scratch.path() / "gone", fixture.program.parent_path() / "other"}) {
        // The first target never exists and the second is a real file, so both a dangling and a
        // working link are replaced.
        std::ofstream(fixture.program.parent_path() / "other") << "#!/bin/sh\n";
        fs::remove(fixture.homeLink);
        fs::create_symlink(elsewhere, fixture.homeLink);
        auto replacing = fixture.install();
        EXPECT_EQ(replacing.kind, Kind::installed);
        EXPECT_EQ(fs::read_symlink(fixture.homeLink), fixture.program);
        // The old target keeps its content: the link itself is replaced and nothing is written
        // through it.
        EXPECT_EQ(readBack(fixture.program.parent_path() / "other"), "#!/bin/sh\n");
        EXPECT_EQ(fixture.message(replacing), "命令行已安装到 " + fixture.homeLink.string() + "。原来的链接指向 " +
                                                  elsewhere.string() +
                                                  "，已换成这一个。如果终端找不到，请把 ~/.local/bin 加入 PATH。");
    }

    // Anything else stays as it is, and the user is told.
    fs::remove(fixture.homeLink);
    // The link had to be removed first, because opening it for writing would follow it and
    // overwrite the program.
    std::ofstream(fixture.homeLink) << "my own velloran";
    auto kept = fixture.install();
    EXPECT_EQ(kept.kind, Kind::existingFile);
    EXPECT_EQ(readBack(fixture.homeLink), "my own velloran");
    // symlink_status looks at the link itself, so even a dangling one would be noticed. A file in
    // the home folder's place ends the install; it does not lead on to the system folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.systemLink)));
    EXPECT_EQ(fixture.message(kept), fixture.homeLink.string() + " 已经是一个文件，不是链接，没有替换它。可以把 velloran 所在的文件夹 " +
                                         fixture.program.parent_path().string() + " 自己加进 PATH。");
}

// Installed by copying, as the build's install puts it beside the application: it is there already, and
// the user hears whether the terminal finds it.
TEST(CommandLineInstall, AProgramInstalledWhereTheLinkGoesIsThereAlready) {
    InstallFixture fixture;
    fs::create_directories(fixture.homeLink.parent_path());
    fs::rename(fixture.program, fixture.homeLink);
    // Program and link are now the same path. Replacing the file with a link would destroy the
    // program and leave a link to itself.
    fixture.program = fixture.homeLink;
    const std::string folder = fixture.homeLink.parent_path().string();
    {
        // The folder stands in PATH with a trailing slash and must still be recognised. The block
        // ends this setting before the next one leaves the folder out.
        ScopedEnv path("PATH", "/usr/bin:" + folder + "/:/bin");
        auto outcome = fixture.install();
        EXPECT_EQ(outcome.kind, Kind::alreadyThere);
        EXPECT_EQ(fixture.message(outcome), "命令行已经在 " + fixture.homeLink.string() + "，不用再装。终端里可以直接运行 velloran。");
    }
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(fixture.message(fixture.install()),
              "命令行已经在 " + fixture.homeLink.string() + "，不用再装。如果终端找不到，请把 " + folder + " 加入 PATH。");
    EXPECT_FALSE(fs::is_symlink(fixture.homeLink));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.systemLink)));
}

TEST(CommandLineInstall, FallsBackToTheSystemFolderThenGivesUp) {
    InstallFixture fixture;
    fixture.block(fixture.homeLink);
    auto system = fixture.install();
    EXPECT_EQ(system.kind, Kind::installed);
    EXPECT_EQ(system.path, fixture.systemLink);
    EXPECT_EQ(fixture.message(system), "命令行已安装到 " + fixture.systemLink.string() + "。");

    // Clears the folder and the link made by the fallback above, so that block() can put a file
    // there. The home link is still blocked, so both places now fail.
    fs::remove_all(fixture.systemLink.parent_path());
    fixture.block(fixture.systemLink);
    auto failed = fixture.install();
    EXPECT_EQ(failed.kind, Kind::failed);
    EXPECT_EQ(fixture.message(failed),
              "没有写到 ~/.local/bin 或 /usr/local/bin。可以把 velloran 所在的文件夹 " +
                  fixture.program.parent_path().string() + " 自己加进 PATH。");
}

TEST(CommandLineInstall, AMissingProgramIsNotLinked) {
    InstallFixture fixture;
    fs::remove(fixture.program);
    auto outcome = fixture.install();
    EXPECT_EQ(outcome.kind, Kind::notFound);
    EXPECT_EQ(fixture.message(outcome), "没有找到命令行程序。请先用安装包里的 Quorvel.app。");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.homeLink)));

    // Beside the application when it is there, else where an installation puts it.
    EXPECT_EQ(CommandLineInstall::cliBinary(fixture.scratch.path() / "bin").filename(), "velloran");
    // With the program gone, the name stays the same but the folder must be another one. Once the
    // file is back, the exact path beside the application is expected.
    EXPECT_NE(CommandLineInstall::cliBinary(fixture.scratch.path() / "bin").parent_path(),
              fixture.scratch.path() / "bin");
    std::ofstream(fixture.program) << "#!/bin/sh\n";
    ::chmod(fixture.program.c_str(), 0755);
    EXPECT_EQ(CommandLineInstall::cliBinary(fixture.scratch.path() / "bin"), fixture.program);
}

TEST(CommandLineInstall, TheMCPCommandQuotesThePathForTheShell) {
    EXPECT_EQ(CommandLineInstall::mcpCommand("/usr/local/bin/velloran"),
              "claude mcp add velloran -- /usr/local/bin/velloran mcp");
    EXPECT_EQ(CommandLineInstall::mcpCommand("/home/u/My Apps/velloran"),
              "claude mcp add velloran -- '/home/u/My Apps/velloran' mcp");
    // Inside single quotes the shell leaves $ and ; alone. The apostrophe closes the quotes, is
    // written as \' and opens them again, so it's becomes 'it'\''s'.
    EXPECT_EQ(CommandLineInstall::mcpCommand("/home/u/it's/$HOME;velloran"),
              "claude mcp add velloran -- '/home/u/it'\\''s/$HOME;velloran' mcp");
}
