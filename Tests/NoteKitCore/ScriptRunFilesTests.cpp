#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "NoteKitCore/Scripting/ScriptRunFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/UUID.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(ScriptRunFiles, OnlyTheFilesOfRunsThatEndedLongAgoAreRemoved) {
    ScratchFolder scratch{"runfiles"};
    ScopedEnv temporary{"TMPDIR", scratch.path().string()};
    auto aged = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return path;
    };
    auto agedFolder = [&](const std::string& name) {
        auto folder = TemporaryFolder::makeFolder(name);
        AtomicFile::write(folder / "inside", "x");
        return aged(folder);
    };

    auto interruptedWrite = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::write);
    AtomicFile::write(interruptedWrite / "payload.json", R"({"command":"set-body","html":"<div>新正文</div>"})");
    aged(interruptedWrite);
    auto countScript = ScriptRunFiles::newFile(ScriptRunFiles::Kind::attachmentCount, ".js");
    AtomicFile::write(countScript, "script");
    aged(countScript);
    auto runningWrite = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::write);  // another process's, under way
    // Other things of the temporary folder, however old: the store's database copy, cached media, a
    // browser profile, and names that only look like a run's.
    const std::vector<fs::path> others = {
        agedFolder("velloran-read-" + newUUIDString()), agedFolder("velloran-media"),
        agedFolder("chromium-" + newUUIDString()), agedFolder("velloran-write-not-a-uuid"),
        agedFolder("velloran-write-" + newUUIDString() + "x")};

    EXPECT_EQ(ScriptRunFiles::removeLeftovers(), 2u);
    EXPECT_FALSE(fs::exists(interruptedWrite));
    EXPECT_FALSE(fs::exists(countScript));
    EXPECT_TRUE(fs::exists(runningWrite));
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(ScriptRunFiles::removeLeftovers(), 0u);
}
