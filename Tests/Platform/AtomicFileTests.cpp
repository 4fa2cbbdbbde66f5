/*
 * Pins down what AtomicFile::write leaves on disk: the content, the mode, and nothing beside the
 * file. Each test works in a ScratchFolder of its own and looks at the disk after its writes,
 * where a count of the folder's entries would show a temporary file left behind. The first test is
 * one sequence: every write starts from the file the one before it left, so its steps cannot be
 * reordered.
 */
#include "Platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "Tests/Support/FileModes.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

// Counts direct children only, as directory_iterator does not descend; `{}` is the end iterator.
size_t entries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

}  // namespace

TEST(AtomicFile, ReplacesOrKeepsTheWholeFileAndLeavesNothingElse) {
    ScratchFolder scratch("atomic");
    auto path = scratch.path() / "defaults.json";
    AtomicFile::write(path, "first");
    EXPECT_EQ(readBack(path), "first");
    // Without a mode argument the file is open to its owner alone.
    EXPECT_EQ(modeOf(path), 0600u);
    AtomicFile::write(path, "second", AtomicFile::Existing::replace, 0644);
    EXPECT_EQ(readBack(path), "second");
    EXPECT_EQ(modeOf(path), 0644u);
    // keep returns quietly when the file exists, where refuse throws file_exists; both leave
    // "second" in place.
    AtomicFile::write(path, "third", AtomicFile::Existing::keep);
    EXPECT_EQ(readBack(path), "second");
    try {
        AtomicFile::write(path, "third", AtomicFile::Existing::refuse);
        ADD_FAILURE() << "replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readBack(path), "second");
    AtomicFile::write(path, "");
    EXPECT_EQ(readBack(path), "");
    EXPECT_EQ(entries(scratch.path()), 1u);
}

TEST(AtomicFile, WritesNamesAsLongAsTheFileSystemTakes) {
    ScratchFolder scratch("atomic-long");
    // 255 bytes, the most a name may take; the temporary name cuts it inside a character.
    std::string name = "a";
    // 1 byte for "a", 84 × 3 = 252 here and 2 for "é" make 255.
    for (int i = 0; i < 84; ++i) name += "字";
    name += "é";
    ASSERT_EQ(name.size(), 255u);
    AtomicFile::write(scratch.path() / name, "long");
    EXPECT_EQ(readBack(scratch.path() / name), "long");
    EXPECT_EQ(entries(scratch.path()), 1u);
}

TEST(AtomicFile, ReplacesALinkAtThePathNeverItsTarget) {
    ScratchFolder scratch("atomic-link");
    auto target = scratch.path() / "elsewhere";
    std::ofstream(target) << "theirs";
    auto path = scratch.path() / "file";
    fs::create_symlink(target, path);
    // The link itself counts as existing, so keep writes neither over it nor through it.
    AtomicFile::write(path, "keep", AtomicFile::Existing::keep);
    EXPECT_EQ(readBack(target), "theirs");
    AtomicFile::write(path, "ours");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readBack(path), "ours");
    EXPECT_EQ(readBack(target), "theirs");
}

TEST(AtomicFile, FailsCleanlyWhereItCannotWrite) {
    ScratchFolder scratch("atomic-fail");
    EXPECT_THROW(AtomicFile::write(scratch.path() / "missing" / "file", "x"), std::system_error);
    // A folder at the path cannot be replaced by a file; the temporary file goes again.
    fs::create_directory(scratch.path() / "folder");
    EXPECT_THROW(AtomicFile::write(scratch.path() / "folder", "x"), std::system_error);
    // The one entry is the folder made above.
    EXPECT_EQ(entries(scratch.path()), 1u);
}
