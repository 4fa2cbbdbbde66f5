#include <fstream>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/SecurityScopedBookmark.h"
#include "Platform/TemporaryFolder.h"
#include "StoreFixture.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class StoreOpening : public StoreFixture {
protected:
    // A library with one note in a folder of its own, away from the default location.
    fs::path libraryAt(const std::string& folder, const std::string& title) {
        LibraryWriter writer(root / folder / "NoteStore.sqlite");
        writer.addNote({.title = title, .modified = 10});
        return root / folder;
    }

    void writeBookmark(size_t index, const std::string& data) {
        auto file = StoreReader::bookmarkURLs()[index];
        fs::create_directories(file.parent_path());
        std::ofstream(file) << data;
    }

    static std::vector<std::string> titles(StoreReader& reader) {
        std::vector<std::string> out;
        for (const auto& meta : reader.metasInFolder(std::nullopt)) out.push_back(meta.title);
        return out;
    }
};

void expectError(const VelloranError& expected, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.description(), expected.description());
    }
}

// A database that is not there is not a missing permission.
void expectAbsent(const fs::path& path, const std::function<void()>& action) {
    expectError({"NOT_FOUND", "找不到备忘录数据库 " + path.string() + "。在 Linux 上可以用 notes-sim demo 生成一个演示库。"},
                action);
}

}  // namespace

TEST_F(StoreOpening, OpensTheDefaultDatabaseDirectly) {
    library().addNote({.title = "你好", .modified = 1});
    StoreReader reader;
    EXPECT_FALSE(reader.scopedURL());
    EXPECT_EQ(reader.groupContainer(), home() / "Library/Group Containers/group.com.apple.notes");
    EXPECT_EQ(reader.databaseURL(), StoreReader::defaultDatabaseURL());
    EXPECT_EQ(titles(reader), std::vector<std::string>{"你好"});
    EXPECT_EQ(temporaryEntries("velloran-read-"), 0);
}

TEST_F(StoreOpening, FallsBackToTheFirstBookmarkThatResolves) {
    auto picked = libraryAt("picked", "书签里的笔记");
    auto other = libraryAt("other", "另一个");
    auto empty = root / "empty";
    fs::create_directories(empty);
    auto requested = root / "missing" / "NoteStore.sqlite";
    struct Case {
        std::optional<std::string> first, second;
        std::optional<fs::path> opened;  // absent: nothing opens, and the requested file does not exist
    };
    const std::vector<Case> cases = {
        {SecurityScopedBookmark::data(picked), SecurityScopedBookmark::data(other), picked},
        {std::nullopt, SecurityScopedBookmark::data(other), other},
        {"not a folder", SecurityScopedBookmark::data(other), other},
        // The first resolving bookmark ends the search even when its folder holds no database.
        {SecurityScopedBookmark::data(empty), SecurityScopedBookmark::data(other), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(home() / "Library");
        if (c.first) writeBookmark(0, *c.first);
        if (c.second) writeBookmark(1, *c.second);
        if (!c.opened) {
            expectAbsent(requested, [&] { StoreReader reader(requested); });
            continue;
        }
        StoreReader reader(requested);
        EXPECT_EQ(reader.scopedURL(), c.opened);
        // Media files are looked for where the database was found, not in the unreadable folder.
        EXPECT_EQ(reader.groupContainer(), *c.opened);
        EXPECT_EQ(reader.databaseURL(), *c.opened / "NoteStore.sqlite");
        EXPECT_EQ(titles(reader).size(), 1u);
    }
    EXPECT_EQ(temporaryEntries("velloran-read-"), 0);
}

TEST_F(StoreOpening, CopiesALockedDatabaseWithItsWriteAheadLog) {
    library({.wal = true}).addNote({.title = "已提交", .modified = 1});
    writer.reset();
    // Notes holds the file exclusively; the newest note lives only in the log, and no -shm file exists.
    auto path = StoreReader::defaultDatabaseURL();
    SQLiteDatabase notes(path.string(), {.statementsAtOpen = {"PRAGMA locking_mode = EXCLUSIVE",
                                                               "PRAGMA wal_autocheckpoint = 0"}});
    notes.write([](SQLiteConnection& db) {
        db.execute("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_ENT, ZIDENTIFIER, ZTITLE1, ZMODIFICATIONDATE1) "
                   "VALUES (12, 'A-B', '只在日志里', 2)");
    });
    ASSERT_TRUE(fs::exists(path.string() + "-wal"));
    ASSERT_FALSE(fs::exists(path.string() + "-shm"));
    {
        StoreReader reader;
        EXPECT_FALSE(reader.scopedURL());
        EXPECT_EQ(reader.groupContainer(), path.parent_path());
        // Changes reach the original, not the copy: that is the file to watch.
        EXPECT_EQ(reader.databaseURL(), path);
        EXPECT_EQ(titles(reader), (std::vector<std::string>{"只在日志里", "已提交"}));
        ASSERT_EQ(temporaryEntries("velloran-read-"), 1);
        for (const auto& folder : fs::directory_iterator(TemporaryFolder::path())) {
            EXPECT_TRUE(fs::exists(folder.path() / "NoteStore.sqlite"));
            EXPECT_TRUE(fs::exists(folder.path() / "NoteStore.sqlite-wal"));
        }
    }
    EXPECT_EQ(temporaryEntries("velloran-read-"), 0);
}

// A file that is no database is named so, not taken for one that wants a permission, and is not
// copied: a copy would be no database either.
TEST_F(StoreOpening, FailsAndLeavesNoCopyBehind) {
    auto garbage = root / "garbage" / "NoteStore.sqlite";
    fs::create_directories(garbage.parent_path());
    std::ofstream(garbage) << "not a database, but readable";
    expectError(VelloranError::readFailed("备忘录数据库“" + garbage.string() +
                                          "”不是完好的 SQLite 数据库（file is not a database），没有读取。"),
                [&] { StoreReader reader(garbage); });
    for (const fs::path& absent : {root / "absent" / "NoteStore.sqlite", garbage / "NoteStore.sqlite"})
        expectAbsent(absent, [&] { StoreReader reader(absent); });
    EXPECT_EQ(temporaryEntries("velloran-read-"), 0);
}

TEST(StoreReaderKeys, PrimaryKeyFromScriptingID) {
    const std::string store = "x-coredata://8C1A0F3E-5B4D-4C6E-9F2A-1B3C5D7E9F00";
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {store + "/ICNote/p42", 42},
        {store + "/icnote/P42", 42},
        {store + "/ICNote/p", std::nullopt},
        {store + "/ICNote/p4x", std::nullopt},
        {store + "/ICNote/p-3", -3},
        {store + "/ICNote/p+7", 7},
        {store + "/ICAttachment/p3", std::nullopt},
        {store + "/ICNote/p99999999999999999999", std::nullopt},
        {store + "/ICNote/p9223372036854775807", INT64_MAX},
        {store + "/ICNote/p-9223372036854775808", INT64_MIN},
        {store + "/ICNote/p9223372036854775808", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, key] : cases) EXPECT_EQ(StoreReader::primaryKey(id), key) << id;
}
