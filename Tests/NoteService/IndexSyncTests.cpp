#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "NotesSim/BodyEncoder.h"
#include "Platform/TemporaryFolder.h"
#include "ServiceFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/Recorder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class IndexSync : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        first = addNote("第一条", {"苹果"}, notesFolder, 100);
        second = addNote("第二条", {"香蕉"}, notesFolder, 200);
    }

    // The titles a search through the service finds, in its order.
    std::vector<std::string> titles(const std::string& query) {
        auto result = call(IPCMethod::search, {.query = query});
        std::vector<std::string> found;
        for (const auto& note : result.notes.value()) found.push_back(note.title);
        return found;
    }

    void setModified(const WrittenNote& note, double modified) {
        writer->database().write([&](SQLiteConnection& db) {
            db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZMODIFICATIONDATE1 = ? WHERE Z_PK = ?", {modified, note.pk});
        });
    }
    void setBody(const WrittenNote& note, const std::vector<uint8_t>& stored) {
        writer->database().write([&](SQLiteConnection& db) {
            db.execute("UPDATE ZICNOTEDATA SET ZDATA = ? WHERE ZNOTE = ?", {stored, note.pk});
        });
    }
    size_t hits(const std::string& text) {
        SearchQuery query;
        query.query = text;
        return index->search(query).size();
    }

    WrittenNote first, second;
};

}  // namespace

TEST_F(IndexSync, FollowsNotesCreatedChangedTrashedAndDeleted) {
    start();
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{2, 0, 0}));
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 0, 0}));

    auto third = addNote("第三条", {"樱桃"});
    setModified(first, 100.4);  // too close to count as a change
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{1, 0, 0}));
    setModified(first, 100.5);
    setBody(first, BodyEncoder::encode(body({"葡萄柚"})));
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{1, 0, 0}));
    EXPECT_EQ(hits("葡萄柚"), 1u);

    auto trash = library().addFolder({.title = "Recently Deleted", .account = account, .folderType = 1});
    writer->database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZFOLDER = ? WHERE Z_PK = ?", {trash, third.pk});
        db.execute("DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?", {second.pk});
    });
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 2, 0}));
    EXPECT_EQ(indexedTitles(), std::vector<std::string>{"第一条"});
    EXPECT_EQ(service->indexCount(), 1);
}

TEST_F(IndexSync, LiveTestNotesAreIndexedOnlyInLiveTestMode) {
    auto lab = library().addFolder({.title = "Velloran测试", .account = account, .parent = notesFolder});
    addNote("实机", {"测试"}, lab);
    std::atomic<bool> labOn = false;
    auto parts = setup();
    parts.labEnabled = [&] { return labOn.load(); };
    start(parts);
    EXPECT_EQ(service->syncIndex().updated, 2);
    labOn = true;
    EXPECT_EQ(service->syncIndex().updated, 1);
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"实机", "第一条", "第二条"}));
    labOn = false;
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 1, 0}));
}

TEST_F(IndexSync, ANoteWhoseBodyCannotBeReadIsFoundByTitleAndReadAgainNextTime) {
    auto damaged = library().addNote(
        {.title = "坏掉的笔记", .folder = notesFolder, .modified = 300, .storedBody = std::vector<uint8_t>{1, 2, 3}});
    start();
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{2, 0, 1}));
    EXPECT_TRUE(log->contains("索引读取失败 uuid=" + damaged.uuid + " code="));
    EXPECT_EQ(hits("坏掉的笔记"), 1u);
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 0, 1}));

    // Mended without a new modification date, it is read whole at the next synchronisation.
    setBody(damaged, BodyEncoder::encode(body({"修好了的内容"})));
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{1, 0, 0}));
    EXPECT_EQ(hits("修好了的内容"), 1u);
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 0, 0}));
}

// Right after a launch the index is still being built: a search answers with the notes indexed so far
// and says how far the build is, and so does the status, from the moment the synchronisation is queued;
// once it is built neither carries a notice.
TEST_F(IndexSync, WhileTheIndexIsBuiltASearchSaysHowFarItIs) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate listing, listed;
    hooked->beforeList = [&] {
        listing.open();
        listed.wait();
    };
    Gate secondRead, release;
    std::atomic<int> reads = 0;
    hooked->afterNote = [&] {
        if (++reads != 2) return;
        secondRead.open();
        release.wait();
    };
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    Recorder<int> built;
    service->scheduleIndexSync([&] { built.add(1); });
    // Queued, before it has listed the notes: nothing is found, and the answer says why.
    ASSERT_TRUE(listing.wait());
    const std::string checking = "索引正在与备忘录核对，搜索结果可能还不全。";
    auto early = call(IPCMethod::search, {.query = "苹果"});
    EXPECT_EQ(early.notes->size(), 0u);
    EXPECT_EQ(early.notice, checking);
    EXPECT_EQ(call(IPCMethod::status).notice, checking);
    listed.open();
    ASSERT_TRUE(secondRead.wait());
    const std::string building = "索引正在建立（已读 1/2 条笔记），搜索结果可能还不全。";
    auto found = call(IPCMethod::search);
    EXPECT_EQ(found.notes->size(), 1u);
    EXPECT_EQ(found.notice, building);
    EXPECT_EQ(call(IPCMethod::status).notice, building);
    release.open();
    ASSERT_EQ(built.waitForCount(1).size(), 1u);
    found = call(IPCMethod::search);
    EXPECT_EQ(found.notes->size(), 2u);
    EXPECT_EQ(found.notice, std::nullopt);
    EXPECT_EQ(call(IPCMethod::status).notice, std::nullopt);
}

// While an older index fills the tables it lacked, the status (and so doctor) says so, and searches
// answer meanwhile without that notice.
TEST_F(IndexSync, WhileAnOlderIndexFillsItsTablesTheStatusSaysSo) {
    struct Filling : SearchIndexStore {
        using SearchIndexStore::SearchIndexStore;
        std::atomic<bool> filling = true;
        bool fillingTables() override { return filling; }
    };
    auto store = std::make_shared<Filling>(index);
    auto parts = setup();
    parts.search = store;
    start(parts);
    service->syncIndex();
    EXPECT_EQ(call(IPCMethod::status).notice, "索引正在补建旧索引缺少的表，搜索照常可用，只是可能慢一些。");
    auto found = call(IPCMethod::search, {.query = "苹果"});
    EXPECT_EQ(found.notes->size(), 1u);
    EXPECT_EQ(found.notice, std::nullopt);
    store->filling = false;
    EXPECT_EQ(call(IPCMethod::status).notice, std::nullopt);
}

// With the state on a full disk nothing can be indexed: the log names the cause, and searches and the
// status say how many notes are missing and why, until a synchronisation gets them in.
TEST_F(IndexSync, NotesThatAFullDiskKeepsOutOfTheIndexAreCountedAndTheCauseNamed) {
    struct FullDisk : SearchIndexStore {
        using SearchIndexStore::SearchIndexStore;
        std::atomic<bool> full = true;
        void fail() {
            if (full) throw SQLiteError(SQLITE_FULL, "database or disk is full");
        }
        void upsert(const NoteDoc& document) override {
            fail();
            SearchIndexStore::upsert(document);
        }
        void upsertMetadata(const NoteMeta& meta) override {
            fail();
            SearchIndexStore::upsertMetadata(meta);
        }
        void remove(const std::string& uuid) override {
            fail();
            SearchIndexStore::remove(uuid);
        }
    };
    auto store = std::make_shared<FullDisk>(index);
    auto parts = setup();
    parts.search = store;
    start(parts);
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 0, 2}));
    EXPECT_TRUE(log->contains("索引读取失败 uuid=" + first.uuid + " code=DISK_FULL reason=磁盘已满"));
    const std::string missing = "有 2 条笔记没能完整编入索引（磁盘已满），搜索结果可能不全。";
    EXPECT_EQ(call(IPCMethod::search, {.query = "苹果"}).notice, missing);
    EXPECT_EQ(call(IPCMethod::status).notice, missing);

    // A synchronisation that cannot finish says so.
    index->upsert(NoteDoc{NoteMeta{.ref = {"GONE", std::nullopt, std::nullopt}, .title = "删掉的"}, {}});
    EXPECT_THROW(service->syncIndex(), SQLiteError);
    EXPECT_EQ(call(IPCMethod::search, {.query = "苹果"}).notice, "索引没能与备忘录同步（磁盘已满），搜索结果可能不全。");

    store->full = false;
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{2, 1, 0}));
    EXPECT_EQ(call(IPCMethod::search, {.query = "苹果"}).notice, std::nullopt);
}

// The index's write-ahead log is copied into the file after a synchronisation, so that it does not keep
// megabytes on the disk the state shares.
TEST_F(IndexSync, ASynchronisationLeavesTheIndexLogEmpty) {
    for (int i = 0; i < 30; ++i) addNote("笔记 " + std::to_string(i), {"第 " + std::to_string(i) + " 条的正文"});
    start();
    EXPECT_EQ(service->syncIndex().updated, 32);
    std::error_code error;
    auto size = fs::file_size(root / "state.sqlite-wal", error);
    EXPECT_TRUE(error || size == 0) << size << " bytes";
}

TEST_F(IndexSync, ANoteCreatedWhileTheListIsReadStaysInTheIndex) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    // Right after the list was read, a request creates a note and indexes it.
    hooked->afterList = [&] {
        hooked->afterList = nullptr;
        auto fresh = addNote("刚写的", {"新内容"});
        service->refreshNoteIndex(fresh.uuid);
    };
    service->syncIndex();
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"刚写的", "第一条", "第二条"}));
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{0, 0, 0}));
}

TEST_F(IndexSync, SchedulingCoalescesRequestsWhileOneIsQueued) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate entered, release;
    std::atomic<int> runs = 0;
    hooked->beforeList = [&] {
        if (++runs == 1) {
            entered.open();
            release.wait();
        }
    };
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    Recorder<int> completions;
    service->scheduleIndexSync([&] { completions.add(1); });
    ASSERT_TRUE(entered.wait());
    service->scheduleIndexSync([&] { completions.add(2); });
    service->scheduleIndexSync([&] { completions.add(3); });
    service->scheduleIndexSync([&] { completions.add(4); });
    release.open();
    EXPECT_EQ(completions.waitForCount(2), (std::vector<int>{1, 2}));
    // Queued behind everything else: once it has run, the dropped ones would have run too.
    service->scheduleIndexSync([&] { completions.add(5); });
    EXPECT_EQ(completions.waitForCount(3), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(log->contains("索引同步 updated=2 removed=0 failed=0"));
}

TEST_F(IndexSync, WithoutALibraryNothingIsSynchronisedAndARebuildEmptiesTheIndex) {
    start();
    service->syncIndex();
    auto parts = setup();
    parts.library = nullptr;
    start(parts);
    EXPECT_THROW(service->syncIndex(), VelloranError);
    Recorder<int> done;
    service->scheduleIndexSync([&] { done.add(1); });
    EXPECT_EQ(done.waitForCount(1).size(), 1u);
    EXPECT_TRUE(log->contains("索引同步失败"));
    try {
        service->rebuildIndex();
        ADD_FAILURE() << "no error";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, VelloranError::permissionDB);
    }
    EXPECT_EQ(service->indexCount(), 0);
    service->refreshNoteIndex(first.uuid);
    EXPECT_EQ(service->indexCount(), 0);
}

TEST_F(IndexSync, ARebuildReadsEveryNoteAgain) {
    start();
    service->syncIndex();
    index->upsert(NoteDoc{NoteMeta{.ref = {"GONE", std::nullopt, std::nullopt}, .title = "旧的"}, {}});
    // Left out of the rebuild: a live-test note, and a note that cannot be read, which the synchronisation
    // after it indexes by its title.
    auto lab = library().addFolder({.title = "Velloran测试", .account = account, .parent = notesFolder});
    addNote("实机", {"测试"}, lab);
    library().addNote(
        {.title = "坏掉的笔记", .folder = notesFolder, .modified = 300, .storedBody = std::vector<uint8_t>{1, 2, 3}});
    service->rebuildIndex();
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"坏掉的笔记", "第一条", "第二条"}));
}

// The rebuild holds the index's writing connection from its first note to its last; searches and the
// status are answered meanwhile, from the index as it was last committed.
TEST_F(IndexSync, SearchesAndTheStatusAreAnsweredWhileARebuildRuns) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate rebuilding, release;
    hooked->afterDocument = [&] {
        rebuilding.open();
        release.wait();
    };
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    service->syncIndex();
    addNote("第三条", {"新写的"});
    std::thread rebuild([&] { service->rebuildIndex(); });
    EXPECT_TRUE(rebuilding.wait());
    EXPECT_EQ(titles("第一条"), std::vector<std::string>{"第一条"});
    EXPECT_TRUE(titles("第三条").empty());
    EXPECT_EQ(call(IPCMethod::status).status->indexCount, 2);
    EXPECT_EQ(service->indexCount(), 2);
    release.open();
    rebuild.join();
    EXPECT_EQ(titles("第三条"), std::vector<std::string>{"第三条"});
    EXPECT_EQ(call(IPCMethod::status).status->indexCount, 3);
}

// While a rebuild runs, a write through the service completes and is found at once, and the state store
// writes to the file the index shares; the rebuilt index holds the note as written.
TEST_F(IndexSync, WritesAndTheStateStoreGoAheadWhileARebuildRuns) {
    // Notes writes through its log while the rebuild reads.
    writer = std::make_unique<LibraryWriter>(StoreReader::defaultDatabaseURL(), OpenExisting{});
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate rebuilding, release;
    std::atomic<bool> heldToTheEnd = true;
    hooked->afterDocument = [&] {
        rebuilding.open();
        if (!release.wait()) heldToTheEnd = false;
    };
    // Notes takes the appended paragraph.
    commands->handler = [this](const FakeCommands::Call& call) {
        setBody(first, BodyEncoder::encode(body({"苹果", call.text})));
        setModified(first, 150);
        return WriteResult{StoreReader().metaForUUID(first.uuid), std::nullopt};
    };
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    service->syncIndex();
    std::thread rebuild([&] { service->rebuildIndex(); });
    ASSERT_TRUE(rebuilding.wait());
    call(IPCMethod::append, {.id = first.uuid, .markdown = "柠檬"});
    EXPECT_EQ(titles("柠檬"), std::vector<std::string>{"第一条"});
    EXPECT_EQ(call(IPCMethod::status).status->indexCount, 2);
    EXPECT_NO_THROW(service->syncSkills());
    EXPECT_NO_THROW(state->appendAssistantMessage("c", first.uuid, "user", "问", Date{1}));
    release.open();
    rebuild.join();
    EXPECT_TRUE(heldToTheEnd);
    EXPECT_EQ(titles("柠檬"), std::vector<std::string>{"第一条"});
    EXPECT_EQ(titles("香蕉"), std::vector<std::string>{"第二条"});
    EXPECT_EQ(state->assistantMessages("c").size(), 1u);
}

// Shutting down stops a long synchronisation after the note in hand; what it indexed stays, and the next
// launch's synchronisation goes on from there.
TEST_F(IndexSync, ShuttingDownStopsASynchronisationWhichTheNextGoesOnWith) {
    addNote("第三条", {"樱桃"});
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate reading, release;
    hooked->afterNote = [&] {
        reading.open();
        release.wait();
    };
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    IndexSyncResult stopped;
    std::thread sync([&] { stopped = service->syncIndex(); });
    ASSERT_TRUE(reading.wait());
    service->stopIndexing();
    release.open();
    sync.join();
    EXPECT_EQ(stopped, (IndexSyncResult{1, 0, 0}));
    EXPECT_EQ(service->indexCount(), 1);
    service->scheduleIndexSync();  // dropped: the service is shutting down

    start();
    EXPECT_EQ(service->syncIndex(), (IndexSyncResult{2, 0, 0}));
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"第一条", "第三条", "第二条"}));
}

// A rebuild that shutting down stops leaves the index as it was before it began.
TEST_F(IndexSync, ShuttingDownStopsARebuildAndKeepsTheIndexAsItWas) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    Gate rebuilding, release;
    auto parts = setup();
    parts.library = hooked;
    start(parts);
    service->syncIndex();
    setBody(first, BodyEncoder::encode(body({"葡萄柚"})));
    hooked->afterDocument = [&] {
        rebuilding.open();
        release.wait();
    };
    std::thread rebuild([&] { service->rebuildIndex(); });
    ASSERT_TRUE(rebuilding.wait());
    service->stopIndexing();
    release.open();
    rebuild.join();
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"第一条", "第二条"}));
    EXPECT_EQ(hits("苹果"), 1u);
    EXPECT_EQ(hits("葡萄柚"), 0u);
}

TEST_F(IndexSync, RefreshingOneNoteFollowsTheLiveTestFolder) {
    auto lab = library().addFolder({.title = "Velloran测试", .account = account});
    auto moved = addNote("会被移走", {"内容"});
    start();
    service->refreshNoteIndex(moved.uuid);
    EXPECT_EQ(indexedTitles(), std::vector<std::string>{"会被移走"});
    writer->database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZFOLDER = ? WHERE Z_PK = ?", {lab, moved.pk});
    });
    service->refreshNoteIndex(moved.uuid);
    service->refreshNoteIndex("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_TRUE(indexedTitles().empty());
}

// A note only read is not indexed again: the index holds it as it is, and indexing a long note costs
// many times reading it, under the service lock. Moved without a new date, or changed, it is.
TEST_F(IndexSync, RefreshingANoteTheIndexHoldsAsItIsReadsNothingMore) {
    auto hooked = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
    int reads = 0;
    hooked->afterNote = [&] { ++reads; };
    auto parts = setup();
    parts.library = hooked;
    start(std::move(parts));
    service->syncIndex();
    reads = 0;
    service->refreshNoteIndex(first.uuid);
    EXPECT_EQ(reads, 0);

    auto elsewhere = library().addFolder({.title = "别处", .account = account});
    writer->database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZFOLDER = ? WHERE Z_PK = ?", {elsewhere, first.pk});
    });
    service->refreshNoteIndex(first.uuid);
    EXPECT_EQ(reads, 1);
    auto inElsewhere = call(IPCMethod::search, {.folder = "别处"}).notes.value();
    ASSERT_EQ(inElsewhere.size(), 1u);
    EXPECT_EQ(inElsewhere[0].title, "第一条");

    setModified(first, 300);
    setBody(first, BodyEncoder::encode(body({"葡萄柚"})));
    service->refreshNoteIndex(first.uuid);
    EXPECT_EQ(hits("葡萄柚"), 1u);
    service->refreshNoteIndex(first.uuid);
    EXPECT_EQ(reads, 2);
}

class IndexWatch : public ServiceTest {
protected:
    // A library away from the default place, in write-ahead-log mode.
    fs::path elsewhere() {
        auto path = root / "elsewhere" / "NoteStore.sqlite";
        watched = std::make_unique<LibraryWriter>(path, LibraryOptions{.wal = true});
        auto folder = watched->addFolder({.title = "Notes", .account = watched->addAccount("iCloud")});
        watchedFolder = folder;
        watched->addNote({.title = "已有", .folder = folder, .modified = 1, .body = body({"已有"})});
        return path;
    }

    // `beforeWatching` runs on the started service before its watch begins.
    NoteService& startWatching(std::shared_ptr<StoreReader> reader,
                               const std::function<void(NoteService&)>& beforeWatching = {}) {
        // A log at the default place too, which nobody writes: watching it would see nothing, and being
        // there it does not make the watcher fall back to polling.
        auto idle = StoreReader::defaultDatabaseURL().string() + "-wal";
        fs::create_directories(fs::path(idle).parent_path());
        std::ofstream{idle};
        auto parts = setup();
        parts.library = std::make_shared<StoreNoteLibrary>(std::move(reader));
        auto& started = start(parts);
        if (beforeWatching) beforeWatching(started);
        started.startAutomation();
        started.startAutomation();
        return started;
    }

    // Moves the clock a quiet period on at every look, until the condition holds.
    bool eventuallyAfterQuiet(const std::function<bool()>& condition) {
        return eventually([&] {
            clock.advance(10);
            return condition();
        });
    }

    size_t synchronisations() {
        size_t count = 0;
        for (const auto& entry : log->entries())
            if (entry.message.starts_with("索引同步 updated=")) ++count;
        return count;
    }

    std::unique_ptr<LibraryWriter> watched;
    int64_t watchedFolder = 0;
};

TEST_F(IndexWatch, WatchesTheLogOfTheDatabaseActuallyOpened) {
    auto path = elsewhere();
    startWatching(std::make_shared<StoreReader>(path));
    watched->addNote({.title = "新写的", .folder = watchedFolder, .modified = 2, .body = body({"新写的"})});
    EXPECT_TRUE(eventuallyAfterQuiet([&] { return indexedTitles() == std::vector<std::string>{"已有", "新写的"}; }));
}

// At launch the skills and templates are written while the first synchronisation runs, and the watch
// begins only after them.
TEST_F(IndexWatch, WhatWasWrittenBeforeTheWatchBeganIsIndexedOnceItBegins) {
    auto path = elsewhere();
    startWatching(std::make_shared<StoreReader>(path), [&](NoteService& service) {
        service.syncIndex();
        watched->addNote({.title = "启动时写的", .folder = watchedFolder, .modified = 2, .body = body({"启动时写的"})});
    });
    EXPECT_TRUE(eventuallyAfterQuiet([&] { return indexedTitles() == std::vector<std::string>{"启动时写的", "已有"}; }));
}

TEST_F(IndexWatch, WatchesTheOriginalOfAPrivateCopy) {
    auto path = elsewhere();
    watched.reset();
    // Notes holds the file exclusively, so the reader works on a copy.
    SQLiteDatabase notes(path.string(),
                         {.statementsAtOpen = {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA wal_autocheckpoint = 0"}});
    notes.write([](SQLiteConnection& db) { db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = ZTITLE1"); });
    auto reader = std::make_shared<StoreReader>(path);
    ASSERT_EQ(reader->databaseURL(), path);
    auto copies =
        std::count_if(fs::directory_iterator(TemporaryFolder::path()), fs::directory_iterator(),
                      [](const auto& entry) { return entry.path().filename().string().starts_with("velloran-read-"); });
    ASSERT_EQ(copies, 1);
    startWatching(reader);
    notes.write([](SQLiteConnection& db) { db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = ZTITLE1 || '!'"); });
    EXPECT_TRUE(eventuallyAfterQuiet([&] { return synchronisations() >= 1; }));
}
