// A service started before there is a Notes library: it says where it looked, and reads and indexes the
// library once one is made, without being started again.
#include <set>

#include "LLMKit/BuiltinSkills.h"
#include "ServiceFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

class LateLibrary : public ServiceTest {
protected:
    // As the application starts it: by its files, with no library at the default place yet.
    NoteService& startWithoutLibrary(bool indexing = true) {
        service = std::make_unique<NoteService>(NoteService::Files{.indexURL = root / "support" / "state.sqlite"},
                                                setup());
        if (indexing) service->startAutomation();
        return *service;
    }

    const IPCFailure absent{"NOT_FOUND", "找不到备忘录数据库 " + StoreReader::defaultDatabaseURL().string() +
                                             "。在 Linux 上可以用 notes-sim demo 生成一个演示库。"};
};

}  // namespace

// Every request on notes, also a write or a read by scripting id that Notes' scripts would make, has no
// note to work on; the status says why the database cannot be read.
TEST_F(LateLibrary, WithoutOneEveryRequestOnNotesSaysWhereItLookedAndHowToMakeOne) {
    startWithoutLibrary();
    const std::vector<std::pair<IPCMethod, IPCParams>> requests = {
        {IPCMethod::listFolders, {}},
        {IPCMethod::search, {.query = "周报"}},
        {IPCMethod::get, {.id = "周报"}},
        {IPCMethod::get, {.id = "x-coredata://STORE/ICNote/p80"}},
        {IPCMethod::current, {}},
        {IPCMethod::create, {.folder = "工作", .markdown = "本周完成了演示。"}},
        {IPCMethod::append, {.id = "x-coredata://STORE/ICNote/p80", .markdown = "- 新的一行"}},
        {IPCMethod::move, {.id = "周报", .folder = "工作"}},
        {IPCMethod::open, {.id = "周报"}},
        {IPCMethod::listTags, {}},
        {IPCMethod::runSkill, {.id = "周报", .skill = "要点总结"}},
        {IPCMethod::publish, {.platform = "md"}},
    };
    for (const auto& [method, params] : requests) EXPECT_EQ(failure(method, params), absent) << toString(method);
    auto status = call(IPCMethod::status).status.value();
    EXPECT_FALSE(status.databaseReadable);
    EXPECT_EQ(status.databaseProblem, absent.message);
    // What needs no note still answers.
    EXPECT_FALSE(call(IPCMethod::listSkills).skills->empty());
}

TEST_F(LateLibrary, OneMadeLaterIsReadAtTheNextRequestAndIndexed) {
    startWithoutLibrary();
    EXPECT_EQ(failure(IPCMethod::listFolders), absent);
    addNote("周报", {"本周完成了演示"});
    auto folders = call(IPCMethod::listFolders).folders.value();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.front().noteCount, 1);
    EXPECT_TRUE(service->databaseReadable());
    EXPECT_TRUE(eventually([&] { return service->indexCount() == 1; }));
    auto found = call(IPCMethod::search, {.query = "完成了演示"}).notes.value();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().title, "周报");
}

// No request comes: the change watcher's polling of the missing log finds the library.
TEST_F(LateLibrary, OneMadeLaterIsFoundByTheWatcherAlone) {
    startWithoutLibrary();
    addNote("周报");
    EXPECT_TRUE(eventually([&] {
        clock.advance(60);
        return service->indexCount() == 1;
    }));
    EXPECT_TRUE(service->databaseReadable());
    EXPECT_TRUE(log->contains("备忘录数据库已打开"));
}

// The application starts keeping the index in step a moment after it serves: a library a request opened
// in between is indexed then.
TEST_F(LateLibrary, OneOpenedBeforeTheIndexFollowsTheLibraryIsIndexedWhenItStartsTo) {
    startWithoutLibrary(false);
    addNote("周报");
    call(IPCMethod::listFolders);
    service->startAutomation();
    EXPECT_TRUE(eventually([&] { return service->indexCount() == 1; }));
}

// The library is made anew while the service runs (deleted and written again, or another file renamed into
// its place): the service reads the new file, and the index holds the new file's notes, also one whose
// UUID and date are those of a note of the old file.
TEST_F(LateLibrary, OneReplacedWhileServedIsReadInItsPlaceAndIndexedAfresh) {
    startWithoutLibrary();
    auto weekly = addNote("周报", {"旧库里的内容"});
    call(IPCMethod::listFolders);
    ASSERT_TRUE(eventually([&] { return service->indexCount() == 1; }));

    auto replacement = root / "replacement" / "NoteStore.sqlite";
    {
        LibraryWriter other(replacement, LibraryOptions{.storeUUID = "OTHER"});
        auto otherAccount = other.addAccount("iCloud");
        auto work = other.addFolder({.title = "工作", .account = otherAccount});
        other.addNote({.uuid = weekly.uuid, .title = "周报", .folder = work, .created = 50, .modified = 100,
                       .body = body({"新库里的内容"})});
        other.addNote({.title = "换库之后", .folder = work, .created = 50, .modified = 100, .body = body({"x"})});
    }
    std::filesystem::rename(replacement, StoreReader::defaultDatabaseURL());

    auto found = call(IPCMethod::get, {.id = "换库之后"}).note.value();
    EXPECT_EQ(found.folderPath, (std::vector<std::string>{"iCloud", "工作"}));
    EXPECT_TRUE(call(IPCMethod::status).status->databaseReadable);
    EXPECT_TRUE(eventually([&] {
        return service->indexCount() == 2 && call(IPCMethod::search, {.query = "新库里的内容"}).notes->size() == 1;
    }));
    EXPECT_TRUE(call(IPCMethod::search, {.query = "旧库里的内容"}).notes->empty());

}

// What the user is shown asks at once, before any request or the watcher sees the file go.
TEST_F(LateLibrary, OneRemovedWhileServedIsSaidUnreadableAtTheNextLook) {
    startWithoutLibrary(false);
    addNote("周报", {"内容"});
    call(IPCMethod::listFolders);
    ASSERT_TRUE(service->databaseReadableNow());
    std::filesystem::remove(StoreReader::defaultDatabaseURL());
    EXPECT_FALSE(service->databaseReadableNow());
    EXPECT_FALSE(service->databaseReadable());
    EXPECT_FALSE(call(IPCMethod::status).status->databaseReadable);
}

// A library whose reading of every note, as a rebuild reads them, waits for the test.
class HeldLibrary : public StoreNoteLibrary {
public:
    HeldLibrary(Gate& gate) : StoreNoteLibrary(std::make_shared<StoreReader>()), gate_(gate) {}
    void eachDocument(const std::function<void(NoteDoc)>& each) override {
        gate_.wait();
        StoreNoteLibrary::eachDocument(each);
    }

private:
    Gate& gate_;
};

// Until the index is rebuilt from the file that took the library's place, a search does not answer from
// the notes of the one that is gone, which no read would find any more.
TEST_F(LateLibrary, OneReplacedWhileServedIsNotSearchedInTheIndexOfTheOldOne) {
    auto parts = setup();
    Gate rebuild;
    int opened = 0;
    parts.libraryOpener = NoteService::LibraryOpener{
        StoreReader::defaultDatabaseURL(), [&] {
            std::shared_ptr<NoteLibrary> library;
            if (opened++ == 0)
                library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
            else
                library = std::make_shared<HeldLibrary>(rebuild);
            return NoteService::NotesAccess{library, nullptr};
        }};
    addNote("周报", {"旧库里的内容"});
    start(parts);
    service->startAutomation();
    call(IPCMethod::listFolders);
    ASSERT_TRUE(eventually([&] { return call(IPCMethod::search, {.query = "旧库里的内容"}).notes->size() == 1; }));

    auto replacement = root / "replacement" / "NoteStore.sqlite";
    {
        LibraryWriter other(replacement, LibraryOptions{.storeUUID = "OTHER"});
        auto work = other.addFolder({.title = "工作", .account = other.addAccount("iCloud")});
        other.addNote({.title = "换库之后", .folder = work, .created = 50, .modified = 100, .body = body({"新库里的内容"})});
    }
    std::filesystem::rename(replacement, StoreReader::defaultDatabaseURL());
    struct Release {
        Gate& gate;
        ~Release() { gate.open(); }
    } release{rebuild};

    auto old = call(IPCMethod::search, {.query = "旧库里的内容"});
    EXPECT_TRUE(old.notes->empty());
    EXPECT_EQ(old.notice, std::string(NoteService::indexOfReplacedLibraryNotice));
    EXPECT_EQ(call(IPCMethod::listTags).notice, std::string(NoteService::indexOfReplacedLibraryNotice));
    EXPECT_EQ(failure(IPCMethod::get, {.id = "周报"}).code, "NOT_FOUND");

    rebuild.open();
    EXPECT_TRUE(eventually([&] {
        auto found = call(IPCMethod::search, {.query = "新库里的内容"});
        return found.notes->size() == 1 && !found.notice;
    }));
    EXPECT_TRUE(call(IPCMethod::search, {.query = "旧库里的内容"}).notes->empty());
}

// Its notes are no longer counted as indexed: no search finds them.
TEST_F(LateLibrary, OneDeletedWhileServedIsNoLongerReadable) {
    startWithoutLibrary();
    addNote("周报");
    call(IPCMethod::listFolders);
    ASSERT_TRUE(eventually([&] { return service->indexCount() == 1; }));
    std::filesystem::remove_all(StoreReader::defaultDatabaseURL().parent_path());
    EXPECT_EQ(failure(IPCMethod::listFolders), absent);
    EXPECT_EQ(failure(IPCMethod::get, {.id = "周报"}), absent);
    auto status = call(IPCMethod::status).status.value();
    EXPECT_FALSE(status.databaseReadable);
    EXPECT_EQ(status.databaseProblem, absent.message);
    EXPECT_EQ(status.indexCount, 0);
}

// The application sets up skills at its launch: a library that appears later gets the built-in skills' notes
// as soon as the service finds it, not at the next launch.
TEST_F(LateLibrary, OneMadeLaterGetsTheBuiltInSkills) {
    // Opened as the application opens it, with the commands that record what they are asked to write.
    auto parts = setup();
    parts.libraryOpener = NoteService::LibraryOpener{
        .databaseURL = StoreReader::defaultDatabaseURL(),
        .open = [this] {
            return NoteService::NotesAccess{std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>()), commands};
        }};
    service = std::make_unique<NoteService>(parts);
    service->setUpSkills();
    service->startAutomation();
    EXPECT_TRUE(commands->calls().empty());
    addNote("周报");
    auto created = [&] {
        std::set<std::string> titles;
        for (const auto& call : commands->calls())
            if (call.operation == "create" && call.id.ends_with("/Skills")) titles.insert(call.extra);
        return titles;
    };
    std::set<std::string> builtins;
    for (const auto& file : BuiltinSkills::files()) builtins.insert(file.name);
    EXPECT_TRUE(eventually([&] {
        clock.advance(60);
        return created() == builtins;
    }));
    EXPECT_EQ(commands->calls().size(), builtins.size());
}

// A library made in place of the one the skills were set up in gets the built-in skills' notes too, as
// soon as the service reads it, not at the next launch.
TEST_F(LateLibrary, OneReplacedWhileServedGetsTheBuiltInSkills) {
    auto parts = setup();
    parts.libraryOpener = NoteService::LibraryOpener{
        .databaseURL = StoreReader::defaultDatabaseURL(),
        .open = [this] {
            return NoteService::NotesAccess{std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>()), commands};
        }};
    addNote("周报");
    service = std::make_unique<NoteService>(parts);
    call(IPCMethod::listFolders);
    service->setUpSkills();
    std::set<std::string> builtins;
    for (const auto& file : BuiltinSkills::files()) builtins.insert(file.name);
    auto created = [&] {
        std::multiset<std::string> titles;
        for (const auto& call : commands->calls())
            if (call.operation == "create" && call.id.ends_with("/Skills")) titles.insert(call.extra);
        return titles;
    };
    ASSERT_EQ(created(), std::multiset<std::string>(builtins.begin(), builtins.end()));

    auto replacement = root / "replacement" / "NoteStore.sqlite";
    {
        LibraryWriter other(replacement, LibraryOptions{.storeUUID = "OTHER"});
        auto work = other.addFolder({.title = "工作", .account = other.addAccount("iCloud")});
        other.addNote({.title = "换库之后", .folder = work, .created = 50, .modified = 100, .body = body({"x"})});
    }
    std::filesystem::rename(replacement, StoreReader::defaultDatabaseURL());
    call(IPCMethod::listFolders);
    std::multiset<std::string> twice;
    for (int round = 0; round < 2; ++round) twice.insert(builtins.begin(), builtins.end());
    EXPECT_TRUE(eventually([&] { return created() == twice; }));
    // Once: reading the new library again makes none.
    call(IPCMethod::listFolders);
    service->syncSkills();
    EXPECT_EQ(created(), twice);
}
