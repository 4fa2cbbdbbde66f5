#include <thread>

#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/TableHTMLReader.h"
#include "ServiceFixture.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

// A library whose notes are given whole, and whose folder tree can hold a request inside the service.
class ScriptedLibrary : public NoteLibrary {
public:
    std::vector<FolderInfo> folderTree() override {
        if (onFolderTree) onFolderTree();
        return {};
    }
    FolderLookup lookUpFolder(const std::vector<std::string>&) override { return {}; }
    void eachDocument(const std::function<void(NoteDoc)>& each) override {
        for (const auto& note : notes) each(note);
    }
    NoteDoc note(const std::string& uuid) override { return find(uuid); }
    NoteMeta metaForUUID(const std::string& uuid) override { return find(uuid).meta; }
    std::optional<NoteMeta> metaForScriptID(const std::string&) override { return std::nullopt; }
    std::vector<NoteMeta> metasTitled(const std::string&) override { return {}; }
    std::vector<NoteMeta> metasInFolder(const std::optional<std::string>&) override { return {}; }
    FolderDocuments documentsInFolderPath(const std::string&) override { return {}; }
    std::vector<NoteDoc> documentsModified(Date) override { return {}; }
    std::filesystem::path databaseURL() const override { return "/nonexistent/NoteStore.sqlite"; }

    NoteDoc find(const std::string& uuid) {
        if (failure) throw std::runtime_error("disk on fire");
        for (const auto& note : notes)
            if (note.meta.ref.uuid == uuid) return note;
        throw VelloranError::notFound("笔记");
    }

    std::vector<NoteDoc> notes;
    std::function<void()> onFolderTree;
    bool failure = false;
};

NoteDoc plainNote(const std::string& uuid, size_t bodyBytes) {
    NoteDoc doc;
    doc.meta.ref.uuid = uuid;
    doc.meta.title = "T";
    doc.blocks.push_back(ParagraphBlock{{TextInline{std::string(bodyBytes, 'a'), Style::plain}}});
    return doc;
}

// The search index, whose client leaves as each search begins.
class LeavingSearch : public SearchIndexStore {
public:
    LeavingSearch(std::shared_ptr<SearchIndex> index, std::stop_source client)
        : SearchIndexStore(std::move(index)), client_(std::move(client)) {}
    std::vector<SearchHit> search(const SearchQuery& query, const SearchIndex::StopAsked& stopAsked) override {
        client_.request_stop();
        return SearchIndexStore::search(query, stopAsked);
    }

private:
    std::stop_source client_;
};

// Notes' scripts, which answer for a note's tables only when the test lets them.
class HeldTableReader : public TableHTMLReader {
public:
    std::vector<std::string> html(const std::vector<std::string>&) const override {
        asked.open();
        answer.wait();
        return {"<table><tr><td>护照</td></tr></table>"};
    }
    mutable Gate asked, answer;
};

std::string uuidOf(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return text;
}

}  // namespace

TEST_F(ServiceTest, LabRunIsRefusedWithoutTakingTheLock) {
    auto scripted = std::make_shared<ScriptedLibrary>();
    Gate entered, release;
    scripted->onFolderTree = [&] {
        entered.open();
        release.wait();
    };
    auto parts = setup();
    parts.library = scripted;
    start(parts);
    std::thread holder([&] { call(IPCMethod::listFolders); });
    ASSERT_TRUE(entered.wait());

    auto refused = failure(IPCMethod::labRun);
    release.open();
    holder.join();
    EXPECT_EQ(refused, IPCFailure("NOT_FOUND", "这个版本不含实机测试。"));
    EXPECT_TRUE(log->contains("method=lab.run code=NOT_FOUND"));
}

// Requests queue for the service one behind the other: one whose client left while it waited is not
// worked for, and one whose client leaves while its note is read stops before the note is rendered.
TEST_F(ServiceTest, ARequestWhoseClientHasGoneStopsAtItsNextStep) {
    auto scripted = std::make_shared<ScriptedLibrary>();
    scripted->notes = {plainNote(uuidOf(1), 10)};
    int folderReads = 0;
    scripted->onFolderTree = [&] { ++folderReads; };
    auto parts = setup();
    parts.library = scripted;
    start(parts);

    std::stop_source client;
    RequestStop::Scope request(client.get_token());
    EXPECT_EQ(call(IPCMethod::get, {.id = uuidOf(1)}).note->uuid, uuidOf(1));
    client.request_stop();
    EXPECT_EQ(failure(IPCMethod::listFolders), RequestStop::clientGone());
    EXPECT_EQ(folderReads, 0);
    EXPECT_EQ(failure(IPCMethod::get, {.id = uuidOf(1)}), RequestStop::clientGone());
    // Given up for a client that left, the requests are no failure of the service's.
    EXPECT_FALSE(log->contains("code=READ_FAILED"));
    EXPECT_TRUE(log->contains("method=notes.get 客户端已经断开，请求已停下"));
    // A quit ends every connection as well: the client, still there, hears of the quit.
    service->stopRequests();
    EXPECT_EQ(failure(IPCMethod::listFolders), IPCFailure("READ_FAILED", "Quorvel 正在退出，请求没有做完就停下了。"));
}

// A search whose client leaves stops while it reads the notes' texts, which for a long text in long notes
// can take long.
TEST_F(ServiceTest, ASearchWhoseClientLeavesStopsWhileItReads) {
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 300; ++i) {
        auto note = plainNote(uuidOf(i), 0);
        note.blocks = {ParagraphBlock{{TextInline{"长长长长 " + std::to_string(i), Style::plain}}}};
        notes.push_back(std::move(note));
    }
    index->rebuild(notes);
    std::stop_source client;
    auto parts = setup();
    parts.library = std::make_shared<ScriptedLibrary>();
    parts.search = std::make_shared<LeavingSearch>(index, client);
    start(parts);
    RequestStop::Scope request(client.get_token());
    EXPECT_EQ(failure(IPCMethod::search, {.query = "长长长"}), RequestStop::clientGone());
    EXPECT_TRUE(log->contains("method=notes.search 客户端已经断开，请求已停下"));
}

// A note is decoded, and a table its body leaves empty asked of Notes' scripts, once the service lock is
// given back: other clients are served meanwhile, however long a long body or a script takes.
TEST_F(ServiceTest, ANoteIsDecodedWithoutHoldingOtherClientsUp) {
    auto& lib = library();
    ParsedNote stored = body({"行李"});
    stored.text += Unicode::fromUTF16(u"\uFFFC") + "\n";
    stored.runs.push_back({.length = 2, .attachmentID = "TABLE-1", .attachmentUTI = "com.apple.notes.table"});
    auto note = lib.addNote({.title = "行李", .folder = notesFolder, .modified = 3, .body = stored});
    lib.addAttachment(note, {.identifier = "TABLE-1", .typeUTI = "com.apple.notes.table"});
    auto scripts = std::make_shared<HeldTableReader>();
    auto parts = setup();
    parts.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>(std::nullopt, scripts));
    start(parts);

    IPCResult got;
    std::thread get([&] { got = call(IPCMethod::get, {.id = note.uuid, .format = "text"}); });
    bool asked = scripts->asked.wait();
    Gate answered;
    std::thread status([&] {
        call(IPCMethod::status);
        answered.open();
    });
    bool served = answered.wait();
    scripts->answer.open();
    get.join();
    status.join();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(served);
    ASSERT_TRUE(got.note);
    EXPECT_NE(got.note->body.value_or("").find("护照"), std::string::npos);
}

// A write holds the service lock for its checks and its bookkeeping only: while Notes runs its script,
// reads, searches and a write to another note are served, and a second write to the same note waits for
// the first and comes after it.
TEST_F(ServiceTest, ReadsGoOnBesideASlowWriteAndWritesToOneNoteKeepTheirOrder) {
    auto slowNote = addNote("慢笔记");
    auto otherNote = addNote("别的笔记");
    Gate entered, release;
    std::atomic<int> onSlowNote = 0;
    std::atomic<bool> overlapped = false;
    const std::string slowID = scriptID(slowNote);
    commands->handler = [&](const FakeCommands::Call& call) {
        if (call.id == slowID) {
            if (++onSlowNote > 1) overlapped = true;
            if (call.text == "第一") {
                entered.open();
                release.wait();
            }
            --onSlowNote;
        }
        return WriteResult{};
    };
    start();
    std::thread first([&] { call(IPCMethod::append, {.id = slowNote.uuid, .markdown = "第一"}); });
    ASSERT_TRUE(entered.wait());
    std::thread second([&] { call(IPCMethod::append, {.id = slowNote.uuid, .markdown = "第二"}); });
    Gate served;
    std::thread others([&] {
        call(IPCMethod::status);
        call(IPCMethod::search, {.query = "别的"});
        call(IPCMethod::get, {.id = otherNote.uuid});
        call(IPCMethod::append, {.id = otherNote.uuid, .markdown = "旁边"});
        served.open();
    });
    bool besideTheWrite = served.wait();
    release.open();
    first.join();
    second.join();
    others.join();
    EXPECT_TRUE(besideTheWrite);
    EXPECT_FALSE(overlapped);
    std::vector<std::string> onSlow;
    for (const auto& made : commands->calls())
        if (made.id == slowID) onSlow.push_back(made.text);
    EXPECT_EQ(onSlow, (std::vector<std::string>{"第一", "第二"}));
}

// The index refresh after each read looks at the note without the service lock: a note the index holds as
// the library shows it keeps no other request waiting.
TEST_F(ServiceTest, ARefreshOfANoteTheIndexHoldsGoesAheadOfTheServiceLock) {
    auto scripted = std::make_shared<ScriptedLibrary>();
    scripted->notes = {plainNote(uuidOf(1), 10)};
    Gate entered, release;
    scripted->onFolderTree = [&] {
        entered.open();
        release.wait();
    };
    auto parts = setup();
    parts.library = scripted;
    start(parts);
    index->upsert(scripted->notes.front());

    std::thread holder([&] { call(IPCMethod::listFolders); });
    bool held = entered.wait();
    Gate refreshed;
    std::thread refresh([&] {
        service->refreshNoteIndex(uuidOf(1));
        refreshed.open();
    });
    bool done = refreshed.wait();
    release.open();
    holder.join();
    refresh.join();
    EXPECT_TRUE(held);
    EXPECT_TRUE(done);
}

TEST_F(ServiceTest, FailuresLeaveAsTheSocketsErrorPairAndAreLogged) {
    auto scripted = std::make_shared<ScriptedLibrary>();
    scripted->notes = {plainNote(uuidOf(1), 10)};
    auto parts = setup();
    parts.library = scripted;
    start(parts);

    EXPECT_EQ(failure(IPCMethod::get, {.id = uuidOf(2)}), IPCFailure("NOT_FOUND", "找不到笔记“" + uuidOf(2) + "”。"));
    EXPECT_TRUE(log->contains("method=notes.get code=NOT_FOUND"));
    scripted->failure = true;
    EXPECT_EQ(failure(IPCMethod::get, {.id = uuidOf(1)}), IPCFailure("READ_FAILED", "读取失败。"));
    // The client reads the fixed sentence; the log keeps what went wrong.
    EXPECT_TRUE(log->contains("method=notes.get code=READ_FAILED reason=disk on fire"));
    // Successful requests leave no line.
    scripted->failure = false;
    auto before = log->entries().size();
    call(IPCMethod::get, {.id = uuidOf(1)});
    EXPECT_EQ(log->entries().size(), before);
}

TEST_F(ServiceTest, ALongListOfNotesIsCutToTheResultLimitKeepingAtLeastOne) {
    auto scripted = std::make_shared<ScriptedLibrary>();
    for (int i = 1; i <= 4; ++i) scripted->notes.push_back(plainNote(uuidOf(i), 40'000));
    scripted->notes.push_back(plainNote(uuidOf(9), 150'000));
    auto parts = setup();
    parts.library = scripted;
    start(parts);

    auto cut = call(IPCMethod::getMany, {.ids = std::vector<std::string>{uuidOf(1), uuidOf(2), uuidOf(3), uuidOf(4)}});
    ASSERT_EQ(cut.notes->size(), 2u);
    EXPECT_EQ(cut.notes->at(1).uuid, uuidOf(2));
    EXPECT_EQ(cut.truncated, true);
    EXPECT_EQ(cut.notice, "结果已截断。请用 notes_get 分开读取。");
    EXPECT_LE(cut.encodedByteCount(), IPC::bodyLimit);

    // One note stays whatever its size; its body was cut already.
    auto single = call(IPCMethod::getMany, {.ids = std::vector<std::string>{uuidOf(9)}});
    ASSERT_EQ(single.notes->size(), 1u);
    EXPECT_FALSE(single.truncated);
    EXPECT_TRUE(single.notes->at(0).truncated);

    // Two notes of exactly the limit stay; one byte more and the second goes.
    auto ids = std::vector<std::string>{uuidOf(1), uuidOf(5)};
    scripted->notes.push_back(plainNote(uuidOf(5), 1000));
    auto measured = call(IPCMethod::getMany, {.ids = ids}).encodedByteCount();
    scripted->notes.back() = plainNote(uuidOf(5), static_cast<size_t>(1000 + IPC::bodyLimit - measured));
    auto exact = call(IPCMethod::getMany, {.ids = ids});
    EXPECT_EQ(exact.encodedByteCount(), IPC::bodyLimit);
    EXPECT_EQ(exact.notes->size(), 2u);
    EXPECT_FALSE(exact.truncated);
    scripted->notes.back() = plainNote(uuidOf(5), static_cast<size_t>(1001 + IPC::bodyLimit - measured));
    EXPECT_EQ(call(IPCMethod::getMany, {.ids = ids}).notes->size(), 1u);
}

// A state database that does not open leaves the notes served: the service comes up, says why (a full
// disk in its own words, anything else in the engine's), and a search or a skill names that cause. The
// status says it too, in place of an index that would be catching up, and no synchronisation is tried.
TEST_F(ServiceTest, AStateDatabaseThatDoesNotOpenLeavesTheNotesServedAndSaysWhy) {
    addNote("会议");
    // A name longer than the file system takes: the engine cannot open it, and no setting aside helps.
    auto stateFile = root / "support" / std::string(300, 's');
    std::filesystem::create_directories(stateFile.parent_path());
    struct Case {
        uintmax_t room;
        std::string problem;
    };
    const Case cases[] = {
        {uintmax_t{1} << 40, "“" + stateFile.string() + "”打不开（unable to open database file）"},
        {4096, "“" + stateFile.parent_path().string() + "”所在的磁盘已满"},
    };
    for (const auto& c : cases) {
        NoteService::Setup given;
        given.secrets = secrets;
        std::vector<std::filesystem::path> asked;
        given.roomOnDisk = [&](const std::filesystem::path& folder) {
            asked.push_back(folder);
            return c.room;
        };
        std::unique_ptr<NoteService> opened;
        ASSERT_NO_THROW(opened = std::make_unique<NoteService>(NoteService::Files{.indexURL = stateFile}, given));
        EXPECT_EQ(asked.front(), stateFile.parent_path());
        EXPECT_EQ(opened->stateProblem(), c.problem);
        auto refusal = "Quorvel 的状态库没有打开：" + c.problem + "。笔记照常读写，搜索和 Skill 要等解决后重启 Quorvel 才能用。";
        EXPECT_EQ(opened->handle(IPCMethod::get, {.id = "会议"}).note->title, "会议");
        opened->scheduleIndexSync();
        auto status = opened->handle(IPCMethod::status, {});
        EXPECT_TRUE(status.status->databaseReadable);
        EXPECT_EQ(status.status->stateProblem, refusal);
        EXPECT_EQ(status.notice, std::nullopt);
        for (IPCMethod method : {IPCMethod::search, IPCMethod::runSkill}) {
            try {
                opened->handle(method, {.id = "会议", .query = "会议", .skill = "摘要"});
                ADD_FAILURE() << toString(method);
            } catch (const IPCFailure& failure) {
                EXPECT_EQ(failure, IPCFailure("READ_FAILED", refusal));
            }
        }
    }
    EXPECT_FALSE(log->contains("索引同步"));
}

TEST_F(ServiceTest, OpeningFilesRunsWithoutAnUnreadableNotesDatabaseAndKeepsTheStateInTheIndexFile) {
    NoteService::Setup given;
    given.secrets = secrets;
    auto indexFile = root / "support" / "deep" / "index.sqlite";
    NoteService opened(NoteService::Files{.databaseURL = root / "missing" / "NoteStore.sqlite", .indexURL = indexFile},
                       given);
    EXPECT_FALSE(opened.databaseReadable());
    EXPECT_EQ(opened.handle(IPCMethod::status, {}).status->indexCount, 0);

    auto saved = opened.saveProvider(
        {.kind = "openai", .name = "本地", .baseURL = "http://127.0.0.1:9", .model = "m", .contextTokens = 10}, "k");
    EXPECT_EQ(LLMState(indexFile).providers().size(), 1u);
    EXPECT_EQ(secrets->get("llm." + saved.id), "k");

    // With the Notes library at its place, the service reads it.
    addNote("会议");
    NoteService readable(NoteService::Files{.indexURL = root / "other.sqlite", .stateDatabaseURL = root / "state2.sqlite"},
                         given);
    EXPECT_TRUE(readable.databaseReadable());
    EXPECT_EQ(readable.handle(IPCMethod::get, {.id = "会议"}).note->title, "会议");
    EXPECT_TRUE(LLMState(root / "state2.sqlite").providers().empty());
}
