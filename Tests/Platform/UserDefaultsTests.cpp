#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "Platform/FileContents.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(UserDefaults, StoresTypedValuesInOneJSONFileThatEveryReaderSees) {
    ScratchFolder scratch("defaults");
    ScopedEnv home("HOME", scratch.path().string());
    auto file = UserDefaults::standardFile();
    EXPECT_EQ(file, scratch.path() / "Library" / "Application Support" / "Velloran" / "defaults.json");

    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolean("readOnlyMode"));
    defaults.set("readOnlyMode", true);
    defaults.set("onboarding.completedVersion", 1);
    defaults.set("publishTheme", "简洁");
    defaults.set("editor.recentNotes", std::vector<std::string>{"A", "B"});
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    UserDefaults other(file);  // a second object over the same file reads what the first wrote
    EXPECT_EQ(other.boolean("readOnlyMode"), true);
    EXPECT_EQ(other.integer("onboarding.completedVersion"), 1);
    EXPECT_EQ(other.string("publishTheme"), "简洁");
    EXPECT_EQ(other.stringArray("editor.recentNotes"), (std::vector<std::string>{"A", "B"}));
    // A value of another type reads as absent through the typed reads, and as itself as an object.
    EXPECT_FALSE(other.boolean("publishTheme"));
    EXPECT_FALSE(other.integer("readOnlyMode"));
    EXPECT_EQ(other.object("publishTheme"), nlohmann::json("简洁"));

    other.remove("readOnlyMode");
    EXPECT_FALSE(defaults.object("readOnlyMode"));
    EXPECT_EQ(nlohmann::json::parse(*FileContents::read(file)),
              (nlohmann::json{{"editor.recentNotes", {"A", "B"}}, {"onboarding.completedVersion", 1}, {"publishTheme", "简洁"}}));
}

TEST(UserDefaults, ChangesFromManyThreadsAreAllKept) {
    ScratchFolder scratch("defaults-threads");
    UserDefaults defaults(scratch.path() / "defaults.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) defaults.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(defaults.integer("k" + std::to_string(t) + "-" + std::to_string(i)), i);
}

TEST(UserDefaults, KeepsAnUnreadableFileAsideInsteadOfOverwritingIt) {
    ScratchFolder scratch("defaults-bad");
    auto file = scratch.path() / "defaults.json";
    std::ofstream(file) << "{not json";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.object("readOnlyMode"));
    defaults.remove("readOnlyMode");
    EXPECT_EQ(FileContents::read(file), "{not json");
    defaults.set("readOnlyMode", false);
    EXPECT_EQ(defaults.boolean("readOnlyMode"), false);
    EXPECT_EQ(FileContents::read(scratch.path() / "defaults.json.unreadable"), "{not json");

    // One set aside before stays when the file turns unreadable again.
    std::ofstream(file) << "{broken again";
    defaults.set("readOnlyMode", true);
    EXPECT_EQ(defaults.boolean("readOnlyMode"), true);
    EXPECT_EQ(FileContents::read(scratch.path() / "defaults.json.unreadable"), "{not json");
    EXPECT_EQ(FileContents::read(scratch.path() / "defaults.json.unreadable-2"), "{broken again");
}

// Settings that are no regular file say what stands there instead, and are left as they are.
TEST(UserDefaults, SettingsOfAnotherKindSayWhatStandsThere) {
    ScratchFolder scratch("defaults-kind");
    auto file = scratch.path() / "defaults.json";
    fs::create_directory(file);
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.values().empty());
    EXPECT_EQ(defaults.unreadable(), "不是普通文件（是一个文件夹）");
    EXPECT_TRUE(fs::is_directory(file));
}
