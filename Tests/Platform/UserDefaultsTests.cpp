/*
 * Checks settings kept in one JSON file, where a change made through one object shows up in
 * another over the same path. Once settings have been in use, a file that breaks or disappears
 * does not take them away: reads go on answering from the last good state and problem() describes
 * what happened. The next set() writes that state out in full together with the change, and moves
 * a broken file aside under a name ending in .unreadable.
 */
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(UserDefaults, StoresTypedValuesInOneJSONFileThatEveryReaderSees) {
    ScratchFolder scratch("defaults");
    // Must come before standardFile(), which builds its path from HOME.
    ScopedEnv home("HOME", scratch.path().string());
    auto file = UserDefaults::standardFile();
    EXPECT_EQ(file, scratch.path() / "Library" / "Application Support" / "Velloran" / "defaults.json");

    UserDefaults defaults(file);
    // The typed reads return an optional, so this checks that the value is absent. A stored false
    // is compared with EXPECT_EQ instead.
    EXPECT_FALSE(defaults.boolean("readOnlyMode"));
    defaults.set("readOnlyMode", true);
    defaults.set("onboarding.completedVersion", 1);
    defaults.set("publishTheme", "简洁");
    defaults.set("editor.recentNotes", std::vector<std::string>{"A", "B"});
    struct stat info {};
    // Nothing in the test made this folder, so its 0700 mode comes from the first set().
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    UserDefaults other(file);  // a second object over the same file reads what the first wrote
    EXPECT_EQ(other.boolean("readOnlyMode"), true);
    EXPECT_EQ(other.integer("onboarding.completedVersion"), 1);
    EXPECT_EQ(other.string("publishTheme"), "简洁");
    EXPECT_EQ(other.stringArray("editor.recentNotes"), (std::vector<std::string>{"A", "B"}));
    // A value of another type reads as absent through the typed reads, and as itself as an object.
    EXPECT_FALSE(other.boolean("publishTheme"));
    // A stored true is not read as the integer 1.
    EXPECT_FALSE(other.integer("readOnlyMode"));
    EXPECT_EQ(other.object("publishTheme"), nlohmann::json("简洁"));

    other.remove("readOnlyMode");
    // The removal went through the other object, so this one must notice that the file has
    // changed.
    EXPECT_FALSE(defaults.object("readOnlyMode"));
    // Comparing parsed JSON leaves key order and spacing in the file open.
    EXPECT_EQ(nlohmann::json::parse(*readBack(file)),
              (nlohmann::json{{"editor.recentNotes", {"A", "B"}}, {"onboarding.completedVersion", 1}, {"publishTheme", "简洁"}}));
}

TEST(UserDefaults, ChangesFromManyThreadsAreAllKept) {
    ScratchFolder scratch("defaults-threads");
    // All threads share this object and write distinct keys. As the settings live in one file, a
    // set() that started from a stale copy would drop another thread's key, and one of the forty
    // reads below would fail.
    UserDefaults defaults(scratch.path() / "defaults.json");
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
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
    // Broken before the object has read anything, so there are no earlier settings to fall back
    // on.
    std::ofstream(file) << "{not json";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.object("readOnlyMode"));
    // The key is not there, so there is nothing to write and the broken file stays in place. Only
    // the set() below has to move it aside.
    defaults.remove("readOnlyMode");
    EXPECT_EQ(readBack(file), "{not json");
    defaults.set("readOnlyMode", false);
    EXPECT_EQ(defaults.boolean("readOnlyMode"), false);
    EXPECT_EQ(readBack(scratch.path() / "defaults.json.unreadable"), "{not json");

    // Read whole once, the file that turns unreadable leaves what it held in effect.
    std::ofstream(file) << "{broken again";
    // The answer comes from the settings last in effect, as the file no longer parses.
    EXPECT_EQ(defaults.boolean("readOnlyMode"), false);
    ASSERT_TRUE(defaults.problem());
    // The position counts from 1: the brace is character 1 and the b after it, where a quoted key
    // should start, is character 2.
    EXPECT_EQ(*defaults.problem(), "设置文件 " + file.string() +
                                       " 读不了：第 1 行第 2 个字符处不是合法的 JSON。Quorvel 照旧用它读坏之前的设置，改好这个"
                                       "文件就会用上它；在这之前保存设置时，它会改名留在同一个文件夹里，新写的文件保留正在用的每"
                                       "一项设置。");

    // One set aside before stays when the file turns unreadable again.
    std::ofstream(file) << "{broken again";
    defaults.set("readOnlyMode", true);
    EXPECT_EQ(defaults.boolean("readOnlyMode"), true);
    EXPECT_EQ(readBack(scratch.path() / "defaults.json.unreadable"), "{not json");
    // The plain .unreadable name is taken by the first broken file, so this one gets a number and
    // both survive.
    EXPECT_EQ(readBack(scratch.path() / "defaults.json.unreadable-2"), "{broken again");
}

// Settings that are no regular file say what stands there instead, and are left as they are.
TEST(UserDefaults, SettingsOfAnotherKindSayWhatStandsThere) {
    ScratchFolder scratch("defaults-kind");
    auto file = scratch.path() / "defaults.json";
    fs::create_directory(file);
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.values().empty());
    // Only the reason is searched for, as the rest of the message is compared in full elsewhere.
    EXPECT_NE(defaults.problem().value_or("").find("读不了：不是普通文件（是一个文件夹）。"), std::string::npos);
    // Reading values and the problem must not move the folder away.
    EXPECT_TRUE(fs::is_directory(file));
}

// Broken while in use, the file leaves every setting in effect, whatever broke it; the first change
// writes them all with it and keeps the broken one aside. Mended, the file is read again.
TEST(UserDefaults, AFileThatTurnsUnreadableKeepsTheSettingsInEffectUntilItIsMended) {
    // Pairs a way of breaking the file with the reason that problem() has to give for it.
    struct Breakage {
        std::string name, problem;
        std::function<void(const fs::path&)> breakFile;
    };
    const std::vector<Breakage> breakages = {
        {"cut short", "JSON 没有写完，到文件末尾还缺内容", [](const fs::path& file) { std::ofstream(file) << "{\"a\": 1,\n  \"b\": "; }},
        {"bad word", "第 2 行第 9 个字符处不是合法的 JSON", [](const fs::path& file) { std::ofstream(file) << "{\"a\": 1,\n\"b\": tru }"; }},
        {"a list", "里面是 JSON，但不是一个对象（{ … }）", [](const fs::path& file) { std::ofstream(file) << "[1, 2]"; }},
        {"a folder", "不是普通文件（是一个文件夹）", [](const fs::path& file) { fs::remove(file), fs::create_directory(file); }},
        {"a pipe", "不是普通文件（是一个管道）", [](const fs::path& file) { fs::remove(file), ::mkfifo(file.c_str(), 0600); }},
    };
    for (const auto& breakage : breakages) {
        // A new folder for each breakage keeps the .unreadable name free, so finding it below
        // proves that this breakage was set aside.
        ScratchFolder scratch("defaults-kept");
        auto file = scratch.path() / "defaults.json";
        UserDefaults defaults(file);
        defaults.set("a", 1);
        defaults.set("b", true);
        breakage.breakFile(file);
        EXPECT_EQ(defaults.values(), (nlohmann::json{{"a", 1}, {"b", true}})) << breakage.name;
        auto problem = defaults.problem().value_or("");
        EXPECT_NE(problem.find("读不了：" + breakage.problem + "。Quorvel 照旧用它读坏之前的设置"), std::string::npos)
            << breakage.name << ": " << problem;
        defaults.set("c", "新");
        // a and b can only come from the state in effect, since the broken file no longer supplies
        // them.
        EXPECT_EQ(nlohmann::json::parse(*readBack(file)), (nlohmann::json{{"a", 1}, {"b", true}, {"c", "新"}}))
            << breakage.name;
        // Looks at the entry without opening it, so the same check serves for a file, a folder and
        // a pipe.
        EXPECT_TRUE(fs::exists(fs::symlink_status(scratch.path() / "defaults.json.unreadable"))) << breakage.name;
        EXPECT_FALSE(defaults.problem()) << breakage.name;

        // The set() above has put a regular file back at the path, so this works after the folder
        // and pipe cases too. Once readable, the file replaces the whole state: b and c are gone.
        std::ofstream(file) << R"({"a": 2})";
        EXPECT_EQ(defaults.values(), (nlohmann::json{{"a", 2}})) << breakage.name;
    }
}

// Removed while in use, the file leaves every setting in effect and says so; the first change writes them
// all, and a file put back is read as it is.
TEST(UserDefaults, AFileRemovedWhileInUseKeepsTheSettingsInEffect) {
    ScratchFolder scratch("defaults-removed");
    auto file = scratch.path() / "defaults.json";
    UserDefaults defaults(file);
    // A missing file becomes a problem only once settings have been in use.
    EXPECT_FALSE(defaults.problem()) << "never written: nothing to tell";
    defaults.set("a", 1);
    defaults.set("b", true);
    fs::remove(file);
    EXPECT_EQ(defaults.values(), (nlohmann::json{{"a", 1}, {"b", true}}));
    // Deleting the file does not reset a running program, so the message says to quit first.
    EXPECT_EQ(defaults.problem(), "设置文件 " + file.string() +
                                      " 不见了（被删除或移走了）。Quorvel 照旧用它删除之前的设置；保存设置时会重新写出这个文件，"
                                      "保留正在用的每一项设置。想回到默认设置，请先退出 Quorvel 再删除它。");
    defaults.set("c", "新");
    EXPECT_EQ(nlohmann::json::parse(*readBack(file)), (nlohmann::json{{"a", 1}, {"b", true}, {"c", "新"}}));
    EXPECT_FALSE(defaults.problem());

    // No read comes between the removal and the new file, so the object meets only the new
    // content, and neither b nor c returns from the earlier state.
    fs::remove(file);
    std::ofstream(file) << R"({"a": 2})";
    EXPECT_EQ(defaults.values(), (nlohmann::json{{"a", 2}}));
    EXPECT_FALSE(defaults.problem());
}
