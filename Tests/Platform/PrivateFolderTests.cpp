#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/PrivateFolder.h"
#include "Tests/Support/FileModes.h"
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
    ASSERT_FALSE(openToOthers(support).empty());

    PrivateFolder::closeToOthers(support);
    EXPECT_EQ(openToOthers(support), std::vector<std::string>{});
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / "backups" / "2026-12-01"), 0700u);
    EXPECT_EQ(modeOf(support / "state.sqlite"), 0600u);
    EXPECT_EQ(modeOf(support / "run.sh"), 0700u);
    EXPECT_EQ(modeOf(scratch.path() / "elsewhere.txt"), 0666u);
}
