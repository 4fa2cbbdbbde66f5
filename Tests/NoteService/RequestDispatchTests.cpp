#include <random>

#include "IPC/IPC.h"
#include "ServiceFixture.h"

using namespace velloran;

namespace {

// Records the queries the search method builds.
class RecordingSearch : public SearchIndexStore {
public:
    using SearchIndexStore::SearchIndexStore;
    std::vector<SearchHit> search(const SearchQuery& query, const SearchIndex::StopAsked& stopAsked) override {
        queries.push_back(query);
        return SearchIndexStore::search(query, stopAsked);
    }
    std::vector<SearchQuery> queries;
};

class RequestDispatch : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        work = library().addFolder({.title = "Work", .account = account});
        projects = library().addFolder({.title = "Projects", .account = account, .parent = work});
        plan = addNote("计划", {"季度计划", "#work 标签"}, work, 300);
        idea = addNote("想法", {"一个想法"}, projects, 200);
        // Folder and writer answers follow the library, as Notes would.
        commands->handler = [this](const FakeCommands::Call& call) {
            auto meta = StoreReader().metaForUUID(call.operation == "create" ? idea.uuid : plan.uuid);
            return WriteResult{meta, std::nullopt};
        };
    }

    int64_t work = 0, projects = 0;
    WrittenNote plan, idea;
};

}  // namespace

TEST_F(RequestDispatch, ReadsFoldersNotesTagsAndStatus) {
    start();
    service->syncIndex();

    auto folders = call(IPCMethod::listFolders).folders.value();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "iCloud");
    EXPECT_EQ(folders[0].children.size(), 2u);
    EXPECT_EQ(service->folderPaths(), (std::vector<std::string>{"Notes", "Work", "Work/Projects"}));

    auto found = call(IPCMethod::search, {.query = "季度计划"}).notes.value();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, plan.uuid);
    EXPECT_EQ(found[0].scriptID, scriptID(plan));
    EXPECT_EQ(found[0].snippet, "季度计划\n#work 标签");
    EXPECT_FALSE(found[0].body);
    // A folder is named by its path, joined with "/" as callers type it.
    auto inFolder = [&](const std::string& folder) {
        std::vector<std::string> titles;
        auto hits = call(IPCMethod::search, {.folder = folder}).notes.value();
        for (const auto& hit : hits) titles.push_back(hit.title);
        return titles;
    };
    EXPECT_EQ(inFolder("Work"), (std::vector<std::string>{"计划", "想法"}));
    EXPECT_EQ(inFolder("Work/Projects"), std::vector<std::string>{"想法"});
    EXPECT_EQ(inFolder(" Work / Projects/"), std::vector<std::string>{"想法"});
    EXPECT_EQ(inFolder("Projects"), std::vector<std::string>{"想法"});
    // A path that names no folder would find nothing: it is refused, with the folders there are.
    EXPECT_EQ(failure(IPCMethod::search, {.folder = "Projects/Work"}),
              IPCFailure("NOT_FOUND", "找不到文件夹“Projects/Work”。现有的文件夹：Notes、Work、Work/Projects。"));
    // So is a tag that no note has; a tag there is, in any letter case, leaves an empty answer to the filters.
    EXPECT_EQ(failure(IPCMethod::search, {.query = "计划", .tag = "不存在"}),
              IPCFailure("NOT_FOUND", "找不到标签“不存在”。现有的标签：work。"));
    EXPECT_EQ(call(IPCMethod::search, {.folder = "Work/Projects", .tag = "Work"}).notes, std::vector<IPCNote>{});

    auto note = call(IPCMethod::get, {.id = "计划"}).note.value();
    EXPECT_EQ(note.uuid, plan.uuid);
    EXPECT_EQ(note.format, "markdown");
    EXPECT_EQ(note.body, "季度计划\n\n#work 标签\n");

    auto many = call(IPCMethod::getMany, {.ids = std::vector<std::string>{idea.uuid, plan.uuid}, .format = "text"});
    ASSERT_EQ(many.notes->size(), 2u);
    EXPECT_EQ(many.notes->at(0).body, "一个想法");
    EXPECT_EQ(many.notes->at(1).format, "text");
    // An empty list is read as asked; no list at all is a caller's mistake.
    EXPECT_EQ(call(IPCMethod::getMany, {.ids = std::vector<std::string>{}}).notes, std::vector<IPCNote>{});
    EXPECT_EQ(failure(IPCMethod::getMany), IPCFailure("INVALID_ARGUMENT", "缺少 ids：要读取的笔记 id 列表。"));

    EXPECT_EQ(call(IPCMethod::listTags).tags, (std::vector<IPCTag>{{"work", 1}}));

    auto status = call(IPCMethod::status).status.value();
    EXPECT_EQ(status, (IPCStatus{.version = "0.22.2",
                                 .appRunning = true,
                                 .databaseReadable = true,
                                 .automation = "尚未检测",
                                 .indexCount = 2,
                                 .readOnly = false,
                                 .cardBrowserRunning = false}));
    EXPECT_EQ(call(IPCMethod::setReadOnly, {.readOnly = true}).status->readOnly, true);
    EXPECT_TRUE(readOnly);
    automationAllowed = true;
    EXPECT_EQ(call(IPCMethod::checkAutomation).status->automation, "已授权");
    EXPECT_EQ(probeTimeout, 5);
    automationAllowed = false;
    EXPECT_EQ(call(IPCMethod::checkAutomation).status->automation, "未授权或超时");
}

TEST_F(RequestDispatch, WritesGoThroughTheCommandsByScriptingIDAndReachTheIndex) {
    start();
    Date expected{123};
    auto created = call(IPCMethod::create, {.folder = " Work/Projects \n", .markdown = "# 想法", .title = "想法"});
    EXPECT_EQ(created.note->uuid, idea.uuid);
    EXPECT_FALSE(created.note->body);
    EXPECT_EQ(created.note->lossy, std::vector<std::string>{});
    call(IPCMethod::append, {.id = " " + plan.uuid, .markdown = "更多", .expectedModified = expected});
    call(IPCMethod::upsertSection, {.id = "计划", .markdown = "内容", .heading = ""});
    call(IPCMethod::move, {.id = scriptID(plan), .folder = "Work"});
    EXPECT_EQ(call(IPCMethod::open, {.id = "x-coredata://STORE/ICNote/p999"}).ok, true);

    auto calls = commands->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].id, "Work/Projects");
    EXPECT_EQ(calls[0].text, "# 想法");
    EXPECT_EQ(calls[0].extra, "想法");
    EXPECT_FALSE(calls[0].createFolder);
    EXPECT_EQ(calls[1].id, scriptID(plan));
    EXPECT_EQ(calls[1].expectedModified, expected);
    EXPECT_EQ(calls[2].id, scriptID(plan));
    EXPECT_EQ(calls[2].extra, "");
    EXPECT_EQ(calls[3].extra, "Work");
    // A scripting id the library does not know is passed on unchanged.
    EXPECT_EQ(calls[4].id, "x-coredata://STORE/ICNote/p999");
    // What was written is in the index at once.
    EXPECT_EQ(indexedTitles(), (std::vector<std::string>{"想法", "计划"}));
}

// A writer that could not read its note back (the database replaced under it) answers with the scripting
// id in place of the UUID: the answer carries the note as the library has it now.
TEST_F(RequestDispatch, AWriteAnsweredWithoutItsUUIDIsReadBackByItsScriptingID) {
    start();
    commands->handler = [this](const FakeCommands::Call&) {
        NoteMeta meta;
        meta.ref = NoteRef{scriptID(plan), std::nullopt, scriptID(plan)};
        meta.title = "计划";
        return WriteResult{meta, std::nullopt};
    };
    for (auto [method, params] : {std::pair{IPCMethod::create, IPCParams{.folder = "Work", .markdown = "# 计划"}},
                                  std::pair{IPCMethod::append, IPCParams{.id = "计划", .markdown = "- x"}}}) {
        auto written = call(method, params).note.value();
        EXPECT_EQ(written.uuid, plan.uuid) << toString(method);
        EXPECT_EQ(written.folderPath, (std::vector<std::string>{"iCloud", "Work"}));
    }
}

// A second note of a title is made, and its creator told that the title no longer names one note.
TEST_F(RequestDispatch, CreatingANoteOfATitleAnotherHasSaysSo) {
    start();
    auto create = [&] { return call(IPCMethod::create, {.folder = "Work", .markdown = "# 想法", .title = "想法"}); };
    EXPECT_EQ(create().notice, std::nullopt);
    addNote("想法", {"另一个想法"}, work, 400);
    auto second = create();
    EXPECT_EQ(second.note->uuid, idea.uuid);
    EXPECT_EQ(second.notice, "已有 1 条笔记也叫“想法”，按标题找它时要改用 UUID。");
}

// A text of several words that no note holds whole finds the notes that hold each word, and says so.
TEST_F(RequestDispatch, ASearchOfWordsNoNoteHoldsTogetherFindsTheNotesHoldingEachWord) {
    start();
    service->syncIndex();
    auto words = call(IPCMethod::search, {.query = " 季度 标签 "});
    ASSERT_EQ(words.notes.value().size(), 1u);
    EXPECT_EQ(words.notes->front().uuid, plan.uuid);
    EXPECT_EQ(words.notice, "没有笔记含有完整的“季度 标签”，下面是含有其中每个词的笔记。");

    auto whole = call(IPCMethod::search, {.query = "季度计划"});
    EXPECT_EQ(whole.notes.value().size(), 1u);
    EXPECT_EQ(whole.notice, std::nullopt);
    auto none = call(IPCMethod::search, {.query = "季度 想法"});
    EXPECT_TRUE(none.notes.value().empty());
    EXPECT_EQ(none.notice, std::nullopt);
}

// Each word is looked for in every note that may hold it: a text of hundreds of words took seconds, and of a
// thousand failed in the engine as "读取失败。". Past the most words, the notes holding each are not looked
// for, and the answer says why.
TEST_F(RequestDispatch, ASearchOfTooManyWordsSaysItDidNotLookForEachWord) {
    std::vector<std::string> words;
    for (size_t i = 0; i < SearchIndex::mostWords + 1; ++i) words.push_back((i % 2 ? "词" : "计划词") + std::to_string(i));
    std::string all;
    for (const auto& word : words) all += word + " ";
    auto wordsNote = addNote("词表", {all}, work, 400);
    start();
    service->syncIndex();
    auto backwards = [&](size_t count) {
        std::string text;
        for (size_t i = count; i-- > 0;) text += words[i] + " ";
        return text;
    };
    auto most = call(IPCMethod::search, {.query = backwards(SearchIndex::mostWords)});
    ASSERT_EQ(most.notes.value().size(), 1u);
    EXPECT_EQ(most.notes->front().uuid, wordsNote.uuid);

    for (size_t count : {SearchIndex::mostWords + 1, size_t{1000}}) {
        std::string text = backwards(std::min(count, words.size()));
        for (size_t i = words.size(); i < count; ++i) text += "另" + std::to_string(i) + " ";
        auto tooMany = call(IPCMethod::search, {.query = text});
        EXPECT_TRUE(tooMany.notes.value().empty()) << count;
        EXPECT_EQ(tooMany.notice, "没有笔记含有完整的“" + Unicode::abridged(Unicode::trimWhiteSpace(text)) +
                                      "”。按每个词分开找最多 32 个词，这段搜索词有 " + std::to_string(count) +
                                      " 个，没有分开找。");
    }
}

// Quotes around the whole text ask for that phrase: they are not searched for, and the notes holding its
// words apart are not offered.
TEST_F(RequestDispatch, AQuotedTextFindsThatPhrase) {
    start();
    service->syncIndex();
    for (const char* quoted : {"\"季度计划\"", " “季度计划” "}) {
        auto found = call(IPCMethod::search, {.query = quoted});
        ASSERT_EQ(found.notes.value().size(), 1u) << quoted;
        EXPECT_EQ(found.notes->front().uuid, plan.uuid);
    }
    auto apart = call(IPCMethod::search, {.query = "\"季度 标签\""});
    EXPECT_TRUE(apart.notes.value().empty());
    EXPECT_EQ(apart.notice, std::nullopt);
    EXPECT_EQ(failure(IPCMethod::search, {.query = "\" \""}).code, "INVALID_ARGUMENT");
}

TEST_F(RequestDispatch, SearchBuildsItsQueryFromTheParameters) {
    auto recording = std::make_shared<RecordingSearch>(index);
    auto parts = setup();
    parts.search = recording;
    start(parts);
    service->syncIndex();
    call(IPCMethod::search, {.query = " 计划 ",
                             .folder = "Work",
                             .tag = "work",
                             .since = Date{1},
                             .until = Date{2},
                             .dateField = "created"});
    call(IPCMethod::search, {.limit = 250});
    call(IPCMethod::search, {.limit = 0});
    // Fewer than none is a caller's mistake, refused before the index is asked.
    EXPECT_EQ(failure(IPCMethod::search, {.limit = -3}),
              IPCFailure("INVALID_ARGUMENT", "limit 不能是负数（收到 -3），要 0 到 100。"));
    ASSERT_EQ(recording->queries.size(), 3u);
    SearchQuery first{
        " 计划 ", "Work", "work", Date{1}, Date{2}, SearchQuery::DateField::created, 20, SearchQuery::Sort::relevance};
    EXPECT_EQ(recording->queries[0], first);
    EXPECT_EQ(recording->queries[1].limit, 100);
    EXPECT_EQ(recording->queries[1].dateField, SearchQuery::DateField::modified);
    EXPECT_EQ(recording->queries[2].limit, 0);
}

TEST_F(RequestDispatch, RefusesWithTheRightErrorBeforeDoingAnything) {
    struct Case {
        const char* name;
        IPCMethod method;
        IPCParams params;
        IPCFailure expected;
        bool readOnly = false;
        bool withCommands = true;
        bool withLibrary = true;
        bool withSearch = true;
    };
    const std::string invalid = "INVALID_ARGUMENT";
    const IPCFailure readOnlyMode("READ_ONLY_MODE", "只读模式已打开，不能写入。请在菜单栏 Quorvel 里关掉只读模式。");
    const IPCFailure noAutomation("PERMISSION_AUTOMATION",
                                  "没有控制“备忘录”的自动化权限。请在系统设置 → 隐私与安全性 → 自动化 中允许。");
    const IPCFailure noDatabase("PERMISSION_DB",
                                "没有备忘录数据库的访问权限。请在 Quorvel 设置 → 通用 中选择备忘录数据库文件夹。");
    const std::vector<Case> cases = {
        {"listFolders without library", IPCMethod::listFolders, {}, noDatabase, false, true, false},
        {"get without id", IPCMethod::get, {}, {invalid, "缺少笔记 id。"}},
        {"get blank id", IPCMethod::get, {.id = " \n"}, {invalid, "笔记 id 不能为空。"}},
        {"get unknown format",
         IPCMethod::get,
         {.id = "计划", .format = "pdf"},
         {invalid, "format 只能是 md、markdown、html、text 或 json。"}},
        // Told before the note is looked for: the caller fixes one mistake, not two in turn.
        {"get unknown format, unknown id",
         IPCMethod::get,
         {.id = "不存在", .format = "pdf"},
         {invalid, "format 只能是 md、markdown、html、text 或 json。"}},
        {"getMany unknown format",
         IPCMethod::getMany,
         {.ids = std::vector<std::string>{"不存在"}, .format = "pdf"},
         {invalid, "format 只能是 md、markdown、html、text 或 json。"}},
        {"current unknown format",
         IPCMethod::current,
         {.format = "pdf"},
         {invalid, "format 只能是 md、markdown、html、text 或 json。"}},
        {"get by UUID without library",
         IPCMethod::get,
         {.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
         noDatabase,
         false,
         true,
         false},
        {"getMany 51 ids",
         IPCMethod::getMany,
         {.ids = std::vector<std::string>(51, "nothing")},
         {invalid, "一次最多读取 50 条笔记。"}},
        {"search dateField case",
         IPCMethod::search,
         {.dateField = "Created"},
         {invalid, "dateField 只能是 modified 或 created。"}},
        {"search without index", IPCMethod::search, {}, noDatabase, false, true, true, false},
        // The index of a library that cannot be read would answer as if complete.
        {"search without library", IPCMethod::search, {.query = "周报"}, noDatabase, false, true, false},
        {"listTags without index", IPCMethod::listTags, {}, noDatabase, false, true, true, false},
        {"create read-only", IPCMethod::create, {.folder = "Work"}, readOnlyMode, true},
        {"create without commands", IPCMethod::create, {.folder = "Work"}, noAutomation, false, false},
        {"create blank folder", IPCMethod::create, {.folder = " "}, {invalid, "文件夹不能为空。"}},
        {"create no folder", IPCMethod::create, {}, {invalid, "文件夹不能为空。"}},
        {"create folder of slashes", IPCMethod::create, {.folder = " / // "}, {invalid, "文件夹不能为空。"}},
        {"move folder of slashes", IPCMethod::move, {.id = "计划", .folder = "/"}, {invalid, "文件夹不能为空。"}},
        {"append read-only, unknown id", IPCMethod::append, {.id = "不存在"}, readOnlyMode, true},
        {"append without id", IPCMethod::append, {}, {invalid, "缺少笔记 id。"}},
        {"append unknown title", IPCMethod::append, {.id = "不存在"}, {"NOT_FOUND", "找不到笔记“不存在”。"}},
        {"upsertSection no heading, unknown id",
         IPCMethod::upsertSection,
         {.id = "不存在"},
         {invalid, "缺少小节标题。"}},
        {"move blank folder, unknown id",
         IPCMethod::move,
         {.id = "不存在", .folder = "  "},
         {invalid, "文件夹不能为空。"}},
        {"move read-only", IPCMethod::move, {.id = "计划", .folder = "Work"}, readOnlyMode, true},
        {"open without commands", IPCMethod::open, {.id = "计划"}, noAutomation, false, false},
        {"createFromTemplate",
         IPCMethod::createFromTemplate,
         {.templateName = "日记"},
         {invalid, "模板新建需要正在运行的 Quorvel 桌面 App。"}},
        {"setReadOnly without value", IPCMethod::setReadOnly, {}, {invalid, "缺少 readOnly。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = setup();
        if (!c.withCommands) parts.commands = nullptr;
        if (!c.withLibrary) parts.library = nullptr;
        if (!c.withSearch) parts.search = nullptr;
        start(parts);
        readOnly = c.readOnly;
        EXPECT_EQ(failure(c.method, c.params), c.expected);
        EXPECT_EQ(readOnly, c.readOnly);  // setReadOnly without a value leaves the switch alone
    }
    EXPECT_TRUE(commands->calls().empty());
}

TEST_F(RequestDispatch, OpenWorksInReadOnlyModeAndStatusWithoutALibraryCountsTheIndex) {
    start();
    service->syncIndex();
    readOnly = true;
    EXPECT_EQ(call(IPCMethod::open, {.id = "计划"}).ok, true);

    auto parts = setup();
    parts.library = nullptr;
    start(parts);
    auto status = call(IPCMethod::status).status.value();
    EXPECT_FALSE(status.databaseReadable);
    EXPECT_EQ(status.automation, "尚未检测");
    EXPECT_EQ(status.indexCount, 2);
    EXPECT_TRUE(status.readOnly);
    EXPECT_FALSE(service->databaseReadable());
    EXPECT_TRUE(service->folderPaths().empty());
}

// A NUL reaches the search as a JSON "\u0000"; the full-text engine cannot take it.
TEST_F(RequestDispatch, ASearchTextHoldingANulIsAnInvalidArgument) {
    start();
    service->syncIndex();
    const IPCFailure refused("INVALID_ARGUMENT", "query 不能包含空字符（U+0000）。");
    for (const std::string& query : {std::string("季度\0计划", 13), std::string("\0", 1), std::string("计划\0", 7)})
        EXPECT_EQ(failure(IPCMethod::search, {.query = query}), refused) << query.size();
    EXPECT_EQ(call(IPCMethod::search, {.query = "季度计划"}).notes->size(), 1u);
}

// Taking a search text apart costs time with each character, and a search must end within a second: a text
// past the most characters is refused at once, naming the limit; one of the most is searched.
TEST_F(RequestDispatch, ASearchTextPastTheMostCharactersIsRefusedNamingTheLimit) {
    start();
    service->syncIndex();
    std::mt19937 random(1);
    auto ideographs = [&](size_t count) {
        std::u32string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char32_t>(0x4E00 + random() % 0x5000);
        return Unicode::fromCodePoints(text);
    };
    EXPECT_EQ(failure(IPCMethod::search, {.query = ideographs(60'000)}),
              IPCFailure("INVALID_ARGUMENT", "搜索词最多 10000 个字（收到 60000 个）。"));
    EXPECT_TRUE(call(IPCMethod::search, {.query = ideographs(10'000)}).notes.value().empty());
    EXPECT_EQ(call(IPCMethod::search, {.query = "季度计划" + std::string(9'996, ' ')}).notes.value().size(), 1u);
}

// Notes walks a folder path from an account named first, or from the top of each account, and makes
// what is missing when asked. A write is refused where Notes would find the folder only if the path
// leaves out every other account, and a note must never be made into the trash, where it is gone for
// every reader and its creator hears it was written.
TEST_F(RequestDispatch, WriteFoldersAreLookedUpInEveryAccountAndNeverLeadIntoTheTrash) {
    auto onMac = library().addAccount("我的 Mac");
    library().addFolder({.title = "本地", .account = onMac});
    library().addFolder({.title = "Recently Deleted", .account = account, .folderType = 1});
    start();
    for (const std::string folder : {"我的 Mac/本地", "本地", "iCloud/Work/Projects"}) {
        SCOPED_TRACE(folder);
        EXPECT_NO_THROW(call(IPCMethod::create, {.folder = folder, .markdown = "x"}));
        EXPECT_NO_THROW(call(IPCMethod::move, {.id = "计划", .folder = folder}));
        EXPECT_NO_THROW(call(IPCMethod::search, {.folder = folder}));
    }
    EXPECT_NO_THROW(call(IPCMethod::search, {.folder = "我的 Mac"}));
    // With folders of two accounts, the folders there are are told apart by their accounts.
    EXPECT_EQ(failure(IPCMethod::create, {.folder = "我的 Mac/Work", .markdown = "x"}),
              IPCFailure("NOT_FOUND", "找不到文件夹“我的 Mac/Work”。现有的文件夹：iCloud/Notes、iCloud/Work、"
                                      "iCloud/Work/Projects、我的 Mac/本地。"));
    const auto written = commands->calls().size();
    for (const std::string folder : {"Recently Deleted", "iCloud/Recently Deleted", "Recently Deleted/旧的", "Work/最近删除"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(failure(IPCMethod::create, {.folder = folder, .markdown = "x", .createFolder = true}),
                  IPCFailure("INVALID_ARGUMENT", "文件夹“" + folder + "”会落进“最近删除”，放进去的笔记就被删除了，没有写入。"));
    }
    EXPECT_EQ(commands->calls().size(), written);
    EXPECT_NO_THROW(call(IPCMethod::create, {.folder = "我的 Mac/新的", .markdown = "x", .createFolder = true}));
}
