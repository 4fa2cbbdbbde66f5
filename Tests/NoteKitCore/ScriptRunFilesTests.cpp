#include <gtest/gtest.h>

#include <filesystem>

#include "NoteKitCore/Scripting/ScriptRunFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/UUID.h"
#include "Tests/Support/AbandonedRunFolder.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

// A run's files live in a folder named for its kind in the private temporary folder, and go with the
// run; a folder nobody holds any more (its process was killed in the middle of a write) goes at the
// next sweep, and the runs still going on keep theirs.
TEST(ScriptRunFiles, ARunsFolderGoesWithItsRunOrWithTheNextSweepWhenItsProcessDied) {
    ScratchFolder scratch{"runfiles"};
    ScopedEnv temporary{"TMPDIR", scratch.path().string()};
    fs::path ended;
    {
        auto folder = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::attachmentCount);
        ended = folder.path();
        EXPECT_EQ(ended.parent_path(), TemporaryFolder::path());
        auto name = ended.filename().string();
        EXPECT_TRUE(name.starts_with("velloran-attachment-count-")) << name;
        EXPECT_TRUE(isUUIDString(name.substr(name.size() - uuidStringLength))) << name;
    }
    EXPECT_FALSE(fs::exists(ended));

    // What a killed write leaves: its folder with the note's new body, held by nobody.
    auto interrupted = abandonedRunFolder(TemporaryFolder::path(), "velloran-write-");
    AtomicFile::write(interrupted / "payload.json", R"({"command":"set-body","html":"<div>新正文</div>"})");
    auto running = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::write);
    auto cache = TemporaryFolder::path() / "velloran-media";
    fs::create_directory(cache);
    // Named like a run's folder, but without a run's lock file: not this program's.
    auto users = TemporaryFolder::path() / ("my-notes-" + newUUIDString());
    fs::create_directory(users);
    AtomicFile::write(users / "x.txt", "the user's");

    EXPECT_EQ(TemporaryFolder::removeAbandoned(), 1u);
    EXPECT_FALSE(fs::exists(interrupted));
    EXPECT_TRUE(fs::exists(running.path()));
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(users / "x.txt"));
    EXPECT_EQ(TemporaryFolder::removeAbandoned(), 0u);
}
