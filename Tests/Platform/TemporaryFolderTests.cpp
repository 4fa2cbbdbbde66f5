/*
 * Points TMPDIR at a scratch folder and checks the per-user folder that TemporaryFolder creates
 * below it. The tests put something in the way first, such as a widened mode, missing parents, a
 * symbolic link or another owner. They then look at paths, modes and contents on disk to see
 * whether the folder was made, tightened or refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/TemporaryFolder.h"
#include "Tests/Support/FileModes.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class TemporaryFolderTest : public ::testing::Test {
protected:
    // Declaration order matters: base, the TMPDIR value and expected are each built from the
    // members above them.
    ScratchFolder scratch{"tmpfolder"};
    fs::path base = scratch.path();
    ScopedEnv temporaryVariable{"TMPDIR", base.string()};
    fs::path expected = base / ("velloran-" + std::to_string(::getuid()));
};

}  // namespace

TEST_F(TemporaryFolderTest, IsAPrivateFolderOfThisUser) {
    EXPECT_EQ(TemporaryFolder::path(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // The folder exists by now, so the second path() call must bring 0777 back to 0700, not merely
    // create with that mode.
    fs::permissions(expected, fs::perms::all);
    EXPECT_EQ(TemporaryFolder::path(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);

    auto made = TemporaryFolder::makeRunFolder("velloran-read-");
    EXPECT_EQ(made.path().parent_path(), expected);
    EXPECT_EQ(modeOf(made.path()), 0700u);
}

TEST_F(TemporaryFolderTest, MakesMissingParentFolders) {
    auto deeper = base / "not" / "there" / "yet";
    // Replaces the fixture's TMPDIR with a path three levels short of existing.
    ScopedEnv missing{"TMPDIR", deeper.string()};
    auto made = TemporaryFolder::makeRunFolder("velloran-read-");
    EXPECT_EQ(made.path().parent_path(), deeper / ("velloran-" + std::to_string(::getuid())));
    EXPECT_TRUE(fs::is_directory(made.path()));
    EXPECT_EQ(modeOf(made.path().parent_path()), 0700u);
}

TEST_F(TemporaryFolderTest, RefusesAPlantedLinkOrAnotherUsersFolder) {
    auto elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, expected);
    EXPECT_THROW(TemporaryFolder::path(), fs::filesystem_error);
    EXPECT_THROW(TemporaryFolder::makeRunFolder("velloran-read-"), fs::filesystem_error);
    // Had the link been followed, the run folder would have appeared in here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(TemporaryFolder::removeAbandoned(), 0u);

    if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    // Removes the link itself, not its target, which frees the name for a real folder.
    fs::remove(expected);
    fs::create_directory(expected);
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_THROW(TemporaryFolder::path(), fs::filesystem_error);
}
