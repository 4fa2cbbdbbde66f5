#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/HomeFolder.h"
#include "Platform/PrivateFolder.h"
#include "Tests/Support/FileModes.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

// What an earlier version left open to others below the folder is closed; what lies behind a link is not
// the folder's to change.
TEST(PrivateFolder, ClosesWhatLiesBelowToOthersWithoutFollowingLinks) {
    ScratchFolder scratch{"private"};
    ScopedUmask openToAll(0);
    auto support = scratch.path() / "Velloran";
    fs::create_directories(support / "backups" / "2026-12-01");
    std::ofstream(support / "state.sqlite") << "x";
    std::ofstream(support / "backups" / "2026-12-01" / "A-20261201-101010-000.html") << "x";
    std::ofstream(support / "run.sh") << "x";
    ::chmod((support / "run.sh").c_str(), 0755);
    std::ofstream(scratch.path() / "elsewhere.txt") << "x";
    fs::create_symlink(scratch.path() / "elsewhere.txt", support / "link");
    std::ofstream(scratch.path() / "shared.txt") << "x";
    fs::create_hard_link(scratch.path() / "shared.txt", support / "hard-link");
    ASSERT_FALSE(openToOthers(support).empty());

    PrivateFolder::closeToOthers(support);
    EXPECT_EQ(openToOthers(support), std::vector<std::string>{"666 hard-link"});
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / "backups" / "2026-12-01"), 0700u);
    EXPECT_EQ(modeOf(support / "state.sqlite"), 0600u);
    EXPECT_EQ(modeOf(support / "run.sh"), 0700u);
    EXPECT_EQ(modeOf(scratch.path() / "elsewhere.txt"), 0666u);
    EXPECT_EQ(modeOf(scratch.path() / "shared.txt"), 0666u);
}

// Below the support folder everything is the program's own, so a link there is refused rather than
// followed out of it; what the user names elsewhere is taken with its links.
TEST(PrivateFolder, LinksBelowTheSupportFolderAreRefusedAndPathsNamedElsewhereFollowed) {
    ScratchFolder scratch{"private"};
    ScopedEnv home{"HOME", scratch.path().string()};
    auto support = HomeFolder::supportFolder();
    auto outside = scratch.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(support / "Logs");
    fs::create_directory_symlink(outside, support / "backups");
    fs::create_symlink(outside / "state.sqlite", support / "state.sqlite");

    for (const auto& path : {support / "backups", support / "backups" / "2026-01-01", support / "state.sqlite",
                             support / "." / "backups" / "x"}) {
        EXPECT_THROW(PrivateFolder::refuseLinksBelowSupportFolder(path), fs::filesystem_error) << path;
    }
    EXPECT_THROW(PrivateFolder::make(support / "backups" / "2026-01-01"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(outside / "2026-01-01"));

    for (const auto& path : {support, support / "Logs" / "new" / "deeper", support / "missing",
                             support / "backups-not" / "x"}) {
        EXPECT_NO_THROW(PrivateFolder::refuseLinksBelowSupportFolder(path)) << path;
    }
    // A support folder that is itself a link, and a folder the user named through a link, are followed.
    auto named = scratch.path() / "named";
    fs::create_directory_symlink(outside, named);
    EXPECT_NO_THROW(PrivateFolder::make(named / "2026-01-01"));
    EXPECT_TRUE(fs::is_directory(outside / "2026-01-01"));
    fs::rename(support, scratch.path() / "moved");
    fs::create_directory_symlink(scratch.path() / "moved", support);
    EXPECT_NO_THROW(PrivateFolder::make(support / "Logs" / "x"));
    EXPECT_THROW(PrivateFolder::make(support / "backups" / "x"), fs::filesystem_error);
}
