/*
 * Reads back, through StoreReader, a library that SetUp writes row by row, and checks note
 * metadata, the folder and title lists and the count. SetUp gives the notes different reasons to
 * be shown or left out, and the members keep their keys and UUIDs for the tests to look up. Tests
 * that need damaged or missing values change rows through the writer's own database, and do so
 * before they open the reader that must see the change.
 */
#include "NoteKitCore/Document/VelloranError.h"
#include "StoreFixture.h"

using namespace velloran;

namespace {

class StoreNotes : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The options count only on this first call. Later calls to library() return the same
        // writer, so the store UUID inside scripting IDs stays STORE-1.
        auto& lib = library({.storeUUID = "STORE-1"});
        icloud = lib.addAccount("iCloud");
        work = lib.addFolder({.title = "Work", .account = icloud});
        projects = lib.addFolder({.title = "Projects", .account = icloud, .parent = work});
        trash = lib.addFolder({.title = "Recently Deleted", .account = icloud});
        // This row names no account, so its account has to be found through the folder. The nested
        // note names one itself.
        plain = lib.addNote({.uuid = "AAAA-1", .title = "计划", .folder = work, .created = 5, .modified = 30});
        nested = lib.addNote({.title = "子项目", .folder = projects, .account = icloud, .modified = 20,
                              .participants = {"_someone"}});
        trashed = lib.addNote({.title = "计划", .folder = trash, .modified = 10});
        // Its date, 40, is the newest of all, so it would head the lists if the deletion mark were
        // ignored.
        marked = lib.addNote({.title = "标记删除", .folder = work, .modified = 40, .markedForDeletion = true});
        empty = lib.addNote({.title = "", .modified = std::nullopt});
        locked = lib.addNote({.title = "密码", .folder = work, .modified = std::nullopt, .locked = true});
    }

    static std::vector<std::string> titles(const std::vector<NoteMeta>& metas) {
        std::vector<std::string> out;
        for (const auto& meta : metas) out.push_back(meta.title);
        return out;
    }

    int64_t icloud = 0, work = 0, projects = 0, trash = 0;
    WrittenNote plain, nested, trashed, marked, empty, locked;
};

// Checks code and message together. An exception of another type is not caught here and fails the
// test by itself.
void expectNotFound(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "NOT_FOUND");
        EXPECT_EQ(error.message, "找不到笔记。");
    }
}

}  // namespace

TEST_F(StoreNotes, MetadataOfARow) {
    StoreReader reader;
    // The lookup ignores case, and the ref that comes back keeps the stored spelling.
    auto meta = reader.metaForUUID("aaaa-1");
    EXPECT_EQ(meta.ref, (NoteRef{"AAAA-1", plain.pk, "x-coredata://STORE-1/ICNote/p" + std::to_string(plain.pk)}));
    EXPECT_EQ(meta.title, "计划");
    EXPECT_EQ(meta.folderPath, (std::vector<std::string>{"iCloud", "Work"}));
    EXPECT_EQ(meta.account, "iCloud");  // from the folder's owner: the row names no account
    EXPECT_EQ(meta.created, Date{5});
    EXPECT_EQ(meta.modified, Date{30});
    EXPECT_FALSE(meta.isShared);
    EXPECT_EQ(meta.url, "notes://showNote?identifier=AAAA-1");
    EXPECT_TRUE(reader.metaForUUID(nested.uuid).isShared);
    EXPECT_TRUE(reader.metaForUUID(locked.uuid).isLocked);

    // Only the number after p picks the row: another store's name still finds the note. A miss
    // gives an empty optional here, where metaForUUID throws.
    EXPECT_EQ(reader.metaForScriptID("x-coredata://OTHER/ICNote/p" + std::to_string(plain.pk))->title, "计划");
    EXPECT_FALSE(reader.metaForScriptID("x-coredata://STORE-1/ICNote/p" + std::to_string(trashed.pk)));
    EXPECT_FALSE(reader.metaForScriptID("x-coredata://STORE-1/ICNote/p999"));
    EXPECT_FALSE(reader.metaForScriptID("not an id"));
    for (const auto& gone : {trashed, marked, empty}) expectNotFound([&] { reader.metaForUUID(gone.uuid); });
    expectNotFound([&] { reader.metaForUUID("nothing"); });
}

TEST_F(StoreNotes, ListsLeaveDeletedNotesOutNewestFirst) {
    StoreReader reader;
    // Dates 30 and 20 come first, and the locked note, which has no date, comes last.
    EXPECT_EQ(titles(reader.metasInFolder(std::nullopt)), (std::vector<std::string>{"计划", "子项目", "密码"}));
    // A folder's list takes in its subfolders, so the note in Projects appears under Work too.
    EXPECT_EQ(titles(reader.metasInFolder("Work")), (std::vector<std::string>{"计划", "子项目", "密码"}));
    EXPECT_EQ(titles(reader.metasInFolder("Projects")), std::vector<std::string>{"子项目"});
    EXPECT_TRUE(reader.metasInFolder("Nowhere").empty());
    // The trashed note has the same title, so a single result shows that its folder rules it out.
    EXPECT_EQ(titles(reader.metasTitled("计划")), std::vector<std::string>{"计划"});
    EXPECT_EQ(reader.noteCount(), 3);
}

TEST_F(StoreNotes, AccountFallsBackToTheFolderPathThenToNothing) {
    auto& lib = library();
    auto ownerless = lib.addFolder({.title = "散页"});
    // Account key 9999 belongs to no account added here, so the name falls back to the first part
    // of the folder path.
    lib.addNote({.uuid = "B-1", .title = "无主", .folder = ownerless, .account = 9999, .modified = 1});
    lib.addNote({.uuid = "B-2", .title = "无处", .modified = 1});
    // The store UUID goes with this table, and without it no scripting ID can be built.
    lib.database().write([](SQLiteConnection& db) { db.execute("DELETE FROM Z_METADATA"); });
    StoreReader reader;
    EXPECT_EQ(reader.metaForUUID("B-1").account, "散页");
    EXPECT_EQ(reader.metaForUUID("B-2").account, "");
    EXPECT_FALSE(reader.metaForUUID("B-2").ref.scriptID);

    lib.database().write([](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZIDENTIFIER = NULL WHERE ZIDENTIFIER = 'B-2'");
    });
    // A row with no identifier is still listed by title, with an empty UUID and no URL.
    auto unnamed = StoreReader().metasTitled("无处");
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_EQ(unnamed[0].ref.uuid, "");
    EXPECT_FALSE(unnamed[0].url);
}

TEST_F(StoreNotes, ARowWithAValueOfTheWrongKindIsAnErrorNotACrash) {
    // SQLite keeps text that it cannot convert even in an integer column, so the bad value reaches
    // the reader.
    library().database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZFOLDER = 'text' WHERE Z_PK = ?", {plain.pk});
    });
    StoreReader reader;
    EXPECT_THROW(reader.metasInFolder(std::nullopt), VelloranError);
}
