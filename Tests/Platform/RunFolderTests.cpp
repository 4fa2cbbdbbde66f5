#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/RunFolder.h"
#include "Platform/UUID.h"
#include "Tests/Support/FileModes.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

// The folder that a child process made and held when it was killed.
fs::path folderOfAKilledRun(const fs::path& parent) {
    int report[2];
    if (pipe(report) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        RunFolder folder(parent, "run-");
        AtomicFile::write(folder.path() / "payload.json", "{}");
        auto path = folder.path().string() + "\n";
        if (write(report[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    std::string path;
    char c = 0;
    while (read(report[0], &c, 1) == 1 && c != '\n') path += c;
    close(report[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return path;
}

}  // namespace

TEST(RunFolder, IsMadeAfreshAndGoesWithItsRun) {
    ScratchFolder scratch{"runfolder"};
    fs::path made;
    {
        RunFolder folder(scratch.path(), "run-", 0755);
        made = folder.path();
        EXPECT_EQ(made.parent_path(), scratch.path());
        EXPECT_TRUE(made.filename().string().starts_with("run-"));
        EXPECT_TRUE(isUUIDString(made.filename().string().substr(4)));
        EXPECT_EQ(modeOf(made), 0755u);
        AtomicFile::write(made / "inside", "x");
        RunFolder other(scratch.path(), "run-");
        EXPECT_NE(other.path(), made);
        EXPECT_EQ(modeOf(other.path()), 0700u);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_THROW(RunFolder(scratch.path() / "missing", "run-"), fs::filesystem_error);
}

// The process ends with runs still going: their folders go at once, with what they hold, and nothing
// else.
TEST(RunFolder, TheFoldersOfRunsStillGoingGoWhenTheProcessEnds) {
    ScratchFolder scratch{"runfolder-held"};
    fs::create_directory(scratch.path() / "run-mine");
    std::optional<RunFolder> first(std::in_place, scratch.path(), "run-");
    RunFolder second(scratch.path(), "cards-");
    AtomicFile::write(first->path() / "01.png", "card");
    EXPECT_EQ(RunFolder::removeHeld(), 2u);
    EXPECT_FALSE(fs::exists(first->path()));
    EXPECT_FALSE(fs::exists(second.path()));
    first.reset();
    EXPECT_EQ(RunFolder::removeHeld(), 0u);
    EXPECT_TRUE(fs::exists(scratch.path() / "run-mine"));
}

// A killed process keeps no hold, so its folder goes; a run still going on, here or elsewhere, keeps
// its own, and nothing but run folders of this user is touched: a folder named like one but without the
// lock file of a run is someone else's.
TEST(RunFolder, TheFoldersOfRunsWhoseProcessDiedAreRemoved) {
    ScratchFolder scratch{"runfolder"};
    auto killed = folderOfAKilledRun(scratch.path());
    ASSERT_TRUE(fs::exists(killed / "payload.json")) << killed;
    RunFolder running(scratch.path(), "run-");
    auto elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(elsewhere / "kept");
    std::vector<fs::path> others = {scratch.path() / "run-not-a-uuid", scratch.path() / ("other-" + newUUIDString()),
                                    scratch.path() / ("run-" + newUUIDString() + "x")};
    for (const auto& other : others) fs::create_directory(other);
    auto namedLikeOne = scratch.path() / ("run-" + newUUIDString());
    fs::create_directory(namedLikeOne);
    AtomicFile::write(namedLikeOne / "a.txt", "someone else's");
    auto link = scratch.path() / ("run-" + newUUIDString());
    fs::create_directory_symlink(elsewhere, link);

    EXPECT_EQ(RunFolder::removeAbandoned(scratch.path(), "run-"), 1u);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running.path()));
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_TRUE(fs::exists(namedLikeOne / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
    EXPECT_EQ(RunFolder::removeAbandoned(scratch.path(), "run-"), 0u);
    EXPECT_EQ(RunFolder::removeAbandoned(scratch.path() / "missing", "run-"), 0u);
}

// Sweeps that run while folders are made never take a folder from the run that made it.
TEST(RunFolder, ASweepNeverTakesAFolderThatIsBeingMade) {
    ScratchFolder scratch{"runfolder"};
    std::atomic<bool> making = true;
    std::thread sweeper([&] {
        while (making) RunFolder::removeAbandoned(scratch.path(), "run-");
    });
    std::vector<std::thread> makers;
    std::atomic<int> lost = 0;
    for (int t = 0; t < 3; ++t)
        makers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                RunFolder folder(scratch.path(), "run-");
                try {
                    AtomicFile::write(folder.path() / "file", "x");
                } catch (const std::exception&) {
                    ++lost;
                }
            }
        });
    for (auto& maker : makers) maker.join();
    making = false;
    sweeper.join();
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}
