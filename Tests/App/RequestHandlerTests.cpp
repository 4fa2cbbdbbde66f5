#include "App/RequestHandler.h"
#include "App/StoreTargetReader.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/Gate.h"

using namespace velloran;
using namespace velloran::test;

namespace {

struct Routed {
    AppHarness app;
    std::shared_ptr<NoteService> service;
    std::vector<IPCMethod> coordinated;
    std::shared_ptr<StandInWrites> writes;
    Diagnostics::EditorStatus editor{true, "已授权", false, "设置中已暂停"};

    // Made once the test has written its notes.
    RequestRoutes routes() {
        service = app.makeService();
        return {
            .coordinator =
                [this](IPCMethod method, const IPCParams& params) {
                    coordinated.push_back(method);
                    return service->handle(method, params);
                },
            .service = service,
            .editorWrites = writes,
            .mainLoop = app.mainLoop,
            .editorStatus = [this] { return editor; },
        };
    }
};

IPCFailure failureOf(const IPCHandler& handler, IPCMethod method, const IPCParams& params = {}) {
    try {
        handler(method, params);
    } catch (const IPCFailure& failure) {
        return failure;
    }
    return {};
}

}  // namespace

TEST(RequestHandler, RoutesEveryMethodByItsNameAlone) {
    Routed routed;
    routed.app.addNote("周报");
    auto handler = RequestHandler::make(routed.routes());

    EXPECT_EQ(failureOf(handler, IPCMethod::labRun, {.id = "anything"}),
              IPCFailure("NOT_FOUND", "这个版本不含实机测试。"));
    // The library is readable: without an editor the template is refused for the editor it needs.
    EXPECT_EQ(failureOf(handler, IPCMethod::createFromTemplate, {.folder = "Notes", .templateName = "日报"}),
              IPCFailure("EDITOR_UNAVAILABLE", std::string(RequestHandler::templateNeedsEditor)));
    // A folder that is not there is named before the editor is needed.
    EXPECT_EQ(failureOf(handler, IPCMethod::createFromTemplate, {.folder = "Note", .templateName = "日报"}),
              IPCFailure("NOT_FOUND", "找不到文件夹“Note”。现有的文件夹：Notes。"));
    EXPECT_TRUE(routed.coordinated.empty());

    for (auto method : {IPCMethod::status, IPCMethod::listFolders, IPCMethod::search, IPCMethod::setReadOnly})
        EXPECT_NO_THROW(handler(method, {.query = "周报", .readOnly = false})) << toString(method);
    EXPECT_EQ(routed.coordinated,
              (std::vector{IPCMethod::status, IPCMethod::listFolders, IPCMethod::search, IPCMethod::setReadOnly}));
}

// On Linux the Notes window is the desktop session's: without one nothing can show the note, and the
// request says so instead of answering that it was opened.
TEST(RequestHandler, ANoteIsOpenedOnlyWhereAWindowCanShowIt) {
    Routed routed;
    routed.app.addNote("周报");
    auto handler = RequestHandler::make(routed.routes());
    routed.editor.status = std::string(Diagnostics::noSessionStatus);
    EXPECT_EQ(failureOf(handler, IPCMethod::open, {.id = "周报"}),
              IPCFailure("EDITOR_UNAVAILABLE", std::string(RequestHandler::noWindowToOpen)));
    EXPECT_TRUE(routed.coordinated.empty());
    routed.editor.status = std::string(Diagnostics::switchedOffStatus);
    EXPECT_EQ(handler(IPCMethod::open, {.id = "周报"}).ok, true);
    EXPECT_EQ(routed.coordinated, std::vector{IPCMethod::open});
}

// A note the background cannot rewrite safely is one the Notes editor writes: its refusal says what keeps
// the editor from writing, and how to turn it on when that is all.
TEST(RequestHandler, ARefusedRewriteSaysWhatKeepsTheEditorFromIt) {
    Routed routed;
    auto routes = routed.routes();
    const std::string refused = "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。这条笔记有待办清单。 请新建一条笔记保存结果。";
    routes.coordinator = [&](IPCMethod, const IPCParams&) -> IPCResult { throw IPCFailure("UNSAFE_WRITE", refused); };
    auto handler = RequestHandler::make(routes);
    const IPCParams params{.id = "周报", .markdown = "- 新的一行", .heading = "小结"};
    struct Case {
        Diagnostics::EditorStatus editor;
        std::string added;
    };
    const Case cases[] = {
        {{false, "未授权", false, std::string(Diagnostics::switchedOffStatus)},
         "备忘录的编辑器可以安全地写入这条笔记，但编辑增强现在不能写（设置中已关闭）。在 Quorvel 设置 → 编辑增强 中打开“开启编辑增强”后再试。"},
        {{false, "未授权", false, "缺少辅助功能授权"}, "备忘录的编辑器可以安全地写入这条笔记，但编辑增强现在不能写（缺少辅助功能授权）。"},
        {{false, "未授权", false, std::string(Diagnostics::noSessionStatus)},
         "备忘录的编辑器可以安全地写入这条笔记，但编辑增强现在不能写（没有运行中的桌面会话（备忘录未运行））。"},
        {{true, "已授权", true, "已启动"}, ""},
        // Running, and still kept from writing.
        {{true, "已授权", true, "已启动", "缺少发送按键授权"}, "备忘录的编辑器可以安全地写入这条笔记，但编辑增强现在不能写（缺少发送按键授权）。"},
        {{false, "未授权", false, std::string(Diagnostics::notBuiltStatus)}, ""},
    };
    for (const auto& c : cases) {
        routed.editor = c.editor;
        for (auto method : {IPCMethod::append, IPCMethod::upsertSection})
            EXPECT_EQ(failureOf(handler, method, params), IPCFailure("UNSAFE_WRITE", refused + c.added)) << c.editor.status;
    }
}

// Without a Notes library at all a template has nowhere to go: the refusal names the library and how to
// make one, as every other request on notes does.
TEST(RequestHandler, WithoutANotesLibraryATemplateNamesIt) {
    Routed routed;
    NoteService::Setup parts;
    parts.selection = std::make_shared<FakeSelection>();
    parts.secrets = routed.app.secrets;
    routed.service = std::make_shared<NoteService>(NoteService::Files{.indexURL = routed.app.root / "support" / "state.sqlite"},
                                                   std::move(parts));
    auto handler = RequestHandler::make({.coordinator = [](IPCMethod, const IPCParams&) { return IPCResult{}; },
                                         .service = routed.service,
                                         .editorWrites = routed.writes,
                                         .mainLoop = routed.app.mainLoop,
                                         .editorStatus = [&] { return routed.editor; }});
    EXPECT_EQ(failureOf(handler, IPCMethod::createFromTemplate, {.folder = "工作", .templateName = "周报"}),
              IPCFailure("NOT_FOUND", "找不到备忘录数据库 " + StoreReader::defaultDatabaseURL().string() +
                                          "。在 Linux 上可以用 notes-sim demo 生成一个演示库。"));
}

// A NUL in any text that becomes a search or a note's text, or that names something, is refused before
// either channel sees it, so the command line and MCP clients, which reach the application only through
// here, get it too: a folder named with one would be stored so, and a path ends at it.
TEST(RequestHandler, TextsHoldingNulAreRefusedBeforeAnyChannel) {
    using namespace std::string_literals;
    const std::string nul = "前\0后"s;
    struct Case {
        IPCMethod method;
        IPCParams params;
        std::string field;
    };
    const Case cases[] = {
        {IPCMethod::create, {.folder = "Notes", .markdown = "正文", .title = nul}, "title"},
        {IPCMethod::create, {.folder = "Notes", .markdown = nul, .title = "标题"}, "markdown"},
        {IPCMethod::append, {.id = "周报", .markdown = nul}, "markdown"},
        {IPCMethod::upsertSection, {.id = "周报", .markdown = "x", .heading = nul}, "heading"},
        {IPCMethod::createFromTemplate,
         {.folder = "Notes", .vars = {{{"title", nul}}}, .templateName = "日报"},
         "vars"},
        {IPCMethod::search, {.query = nul}, "query"},
        {IPCMethod::create, {.folder = nul, .markdown = "正文", .createFolder = true}, "folder"},
        {IPCMethod::search, {.folder = nul}, "folder"},
        {IPCMethod::search, {.tag = nul}, "tag"},
        {IPCMethod::get, {.id = nul}, "id"},
        {IPCMethod::getMany, {.ids = std::vector<std::string>{"周报", nul}}, "ids"},
        {IPCMethod::move, {.id = "周报", .folder = nul}, "folder"},
        {IPCMethod::createFromTemplate, {.folder = "Notes", .templateName = nul}, "template"},
        {IPCMethod::createFromTemplate,
         {.folder = "Notes", .vars = {{{nul, "值"}}}, .templateName = "日报"},
         "vars"},
        {IPCMethod::runSkill, {.id = "周报", .skill = nul}, "skill"},
        {IPCMethod::publish, {.id = "周报", .platform = "md", .theme = nul}, "theme"},
        {IPCMethod::publish, {.id = "周报", .platform = "md", .out = "/tmp/out" + nul}, "out"},
    };
    Routed routed;
    routed.app.addNote("周报");
    routed.writes = std::make_shared<StandInWrites>();
    auto handler = RequestHandler::make(routed.routes());
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(handler, c.method, c.params),
                  IPCFailure("INVALID_ARGUMENT", c.field + " 不能包含空字符（U+0000）。"))
            << toString(c.method) << " " << c.field;
    EXPECT_TRUE(routed.coordinated.empty());
    EXPECT_EQ(routed.writes->calls, 0);
}

TEST(RequestHandler, TemplatesGoToTheEditorChannelAndTheNewNoteIsIndexedBeforeTheAnswer) {
    Routed routed;
    auto note = routed.app.addNote("模板生成的日报");
    routed.writes = std::make_shared<StandInWrites>();
    routed.writes->handler = [&](IPCMethod method, const IPCParams&) {
        EXPECT_EQ(method, IPCMethod::createFromTemplate);
        IPCResult result;
        result.note = IPCNote{.uuid = note.uuid, .title = "模板生成的日报"};
        return result;
    };
    auto handler = RequestHandler::make(routed.routes());
    auto result = handler(IPCMethod::createFromTemplate, {.folder = "Notes", .templateName = "日报"});
    EXPECT_EQ(result.note->uuid, note.uuid);
    EXPECT_EQ(routed.service->indexCount(), 1);
    EXPECT_TRUE(routed.coordinated.empty());
}

TEST(RequestHandler, TheAutomationCheckCarriesTheEditorStateOfTheMoment) {
    Routed routed;
    auto handler = RequestHandler::make(routed.routes());
    auto status = *handler(IPCMethod::checkAutomation, {}).status;
    EXPECT_EQ(status.accessibilityTrusted, true);
    EXPECT_EQ(status.inputMonitoring, "已授权");
    EXPECT_EQ(status.editorRunning, false);
    EXPECT_EQ(status.editorStatus, "设置中已暂停");
    EXPECT_EQ(routed.coordinated, std::vector{IPCMethod::checkAutomation});
}

TEST(RequestHandler, ABusyMainThreadDoesNotHoldTheAutomationCheckForever) {
    Routed routed;
    auto routes = routed.routes();
    routes.editorStatusWait = std::chrono::milliseconds(20);
    auto handler = RequestHandler::make(std::move(routes));
    Gate mainBusy;
    routed.app.mainLoop->async([&] { mainBusy.wait(); });  // an alert, say
    auto status = *handler(IPCMethod::checkAutomation, {}).status;
    mainBusy.open();
    EXPECT_EQ(status.editorStatus, std::nullopt);  // clients show "not checked"
    EXPECT_EQ(status.editorRunning, std::nullopt);
    EXPECT_FALSE(status.version.empty());
}

TEST(StoreTargetReader, FindsTheNoteByScriptingIdUUIDOrAUniqueTitle) {
    AppHarness app;
    auto report = app.addNote("周报");
    auto uuidTitle = app.addNote("12345678-1234-1234-1234-12345678901Z");  // 36 characters, not a UUID
    app.addNote("重复");
    app.addNote("重复");
    StoreTargetReader reader(std::make_shared<StoreReader>());
    auto scriptID = app.library().scriptID(report.pk);

    EXPECT_EQ(reader.document(" \n" + scriptID + "\n ").meta.ref.uuid, report.uuid);
    EXPECT_EQ(reader.document(report.uuid).meta.ref.uuid, report.uuid);
    EXPECT_EQ(reader.document("周报").meta.ref.uuid, report.uuid);
    EXPECT_EQ(reader.document("12345678-1234-1234-1234-12345678901Z").meta.ref.uuid, uuidTitle.uuid);

    auto notFound = [&](const std::string& id) {
        try {
            reader.document(id);
        } catch (const VelloranError& error) {
            return error.code == "NOT_FOUND" && error.message.starts_with("找不到笔记");
        }
        return false;
    };
    EXPECT_TRUE(notFound("重复"));
    EXPECT_TRUE(notFound("没有这篇"));
    // A scripting id that names no note is not tried as a title.
    app.addNote("x-coredata://STORE/ICNote/p999");
    EXPECT_TRUE(notFound("x-coredata://STORE/ICNote/p999"));
}
