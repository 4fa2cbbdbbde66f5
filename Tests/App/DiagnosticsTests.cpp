/*
 * Builds the diagnostics report from a test harness and checks its text, first by calling
 * Diagnostics directly and then through the feedback window. In the direct tests a snapshot is
 * taken on the main thread and then turned into text together with the model and the platform; the
 * window tests press the menu item and poll until the text has replaced the placeholder. Helpers
 * cut the text into titled sections, so that a test can compare one section without fixing the
 * rest. The remaining tests cover the editor's status rules, a report asked for during an index
 * rebuild, and settings edited while the application runs.
 */
#include "App/Diagnostics.h"
#include "App/DiagnosticsLog.h"
#include "App/LiveEditorLayer.h"
#include "Platform/AtomicFile.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// A line counts once its '\n' is found, so "a\nb" gives only "a" and an empty text gives nothing.
// A report has to end in a newline for its last line to be seen.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The lines of the section with that title, up to the next empty line.
std::vector<std::string> section(const std::string& report, const std::string& title) {
    auto lines = linesOf(report);
    auto heading = std::find(lines.begin(), lines.end(), "【" + title + "】");
    // A missing section and one without lines both come back empty, so callers check the size
    // before they index into the result.
    if (heading == lines.end()) return {};
    // With no empty line after the heading, this is the end of the report, which is how the last
    // section is read whole.
    auto end = std::find(heading + 1, lines.end(), "");
    return {heading + 1, end};
}

}  // namespace

TEST(DiagnosticsReport, SectionsSayWhatIsSetUpWithoutTitlesTextOrKeys) {
    AppHarness app;
    // This title is one of the three strings searched for at the end of the test, where none may
    // turn up in the report.
    app.addNote("机密的周报");
    app.permissions->trusted = true;
    app.permissions->input = AccessState::denied;
    app.workspace->notesVersion = "4.11";
    auto model = app.makeModel();
    app.onMain([&] {
        auto& settings = model->editorSettings();
        settings.setFeatures({{"slash", false}, {"ai", false}});
        // An empty shortcut is expected below as 未设置, while the shortcuts left alone show their
        // defaults.
        settings.setQuickOpen("");
    });
    // The two providers differ in what the report has to tell apart: p1 is the default and has a
    // key, p2 has neither. The URL of p2 also carries a port and a path, and only the host
    // llm.example.org is expected in its line.
    model->service().saveProvider({.id = "p1", .kind = "openai", .name = "我的私人账号", .baseURL = "https://api.example.com/v1",
                                   .model = "gpt-x", .contextTokens = 64000, .isDefault = true},
                                  "sk-secret");
    model->service().saveProvider({.id = "p2", .kind = "anthropic", .name = "另一个", .baseURL = "https://llm.example.org:8443/v1",
                                   .model = "chat", .contextTokens = 64000},
                                  std::nullopt);
    auto platform = app.platform();
    // The snapshot reads the model on the main thread; the report is then put together from it on
    // the test's own thread.
    auto snapshot = app.onMain([&] { return Diagnostics::snapshot(*model, platform); });
    auto report = Diagnostics::report(*model, snapshot, platform);

    auto lines = linesOf(report);
    // Stops the test here if the report is too short, since the checks below index up to lines[4].
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Quorvel 诊断信息（不含笔记标题、正文和 API Key）");
    EXPECT_TRUE(lines[1].starts_with("生成时间：")) << lines[1];
    EXPECT_EQ(lines[2], "版本：0.22.2（build 151）");
    EXPECT_EQ(lines[4], "备忘录版本：4.11");
    EXPECT_EQ(section(report, "权限"), (std::vector<std::string>{
                                          "读取备忘录数据库：可读",
                                          "自动化（写入备忘录）：备忘录未运行，未检测",
                                          "辅助功能：已授权；输入监控：未授权；发送事件：未授权",
                                      }));
    // The count is of the index, not of the notes in the store: one note was added, but nothing
    // here has indexed it.
    EXPECT_EQ(section(report, "状态"), std::vector<std::string>{"索引：0 条；只读模式：否；开机启动：否"});
    EXPECT_EQ(section(report, "编辑增强"),
              (std::vector<std::string>{
                  "开启：否；暂停：否；全角别名：是；AI 和命令行优先原生格式：是",
                  "关闭的功能：slash、ai",
                  "快捷键：备忘录内快速打开 未设置；全局快速打开 ⌥⌘O；目录和反链 ⇧⌘O；AI 助手 ⌥⌘A；Skills ⌥⌘P",
              }))
        << report;
    auto models = section(report, "模型");
    // Sorted so that the test does not depend on the order in which providers are listed;
    // "anthropic" then comes before "openai".
    std::sort(models.begin(), models.end());
    EXPECT_EQ(models, (std::vector<std::string>{
                          "anthropic · llm.example.org · chat · Key 未填",
                          "openai · api.example.com · gpt-x · 默认 · Key 已填",
                      }))
        << report;
    // A keychain that does not answer leaves the providers listed, with why their keys are not known.
    app.secrets->failure = VelloranError::invalidArgument("钥匙串没有打开。");
    // The snapshot is the one taken before the failure was set, yet the new text shows the
    // failure: key states are read as the report is made, not as the snapshot is taken.
    auto unread = section(Diagnostics::report(*model, snapshot, platform), "模型");
    std::sort(unread.begin(), unread.end());
    EXPECT_EQ(unread, (std::vector<std::string>{
                          "anthropic · llm.example.org · chat · Key 读不到（钥匙串没有打开。解锁钥匙串后才读得到）",
                          "openai · api.example.com · gpt-x · 默认 · Key 读不到（钥匙串没有打开。解锁钥匙串后才读得到）",
                      }));
    app.secrets->failure.reset();
    EXPECT_EQ(section(report, "最近日志（含之前几次运行，最多 120 条）"), std::vector<std::string>{"没有记录"});
    // The log section closes the report, and the final newline is what lets linesOf see its last
    // line.
    EXPECT_TRUE(report.ends_with("没有记录\n"));
    for (auto secret : {"机密的周报", "我的私人账号", "sk-secret"}) EXPECT_EQ(report.find(secret), std::string::npos);
}

TEST(DiagnosticsReport, TheLogSectionShowsTheArchiveThenThisRunWithin120Lines) {
    AppHarness app;
    std::string archive;
    for (int i = 0; i < 150; ++i) archive += "05-02 14:03:11 [write] 信息 旧记录 " + std::to_string(i) + "\n";
    std::filesystem::create_directories(DiagnosticsLog::archiveFile().parent_path());
    // Written before the model exists, so that these lines stand for what earlier runs left
    // behind.
    AtomicFile::write(DiagnosticsLog::archiveFile(), archive);
    auto model = app.makeModel();
    auto platform = app.platform();
    auto report = Diagnostics::report(*model, app.onMain([&] { return Diagnostics::snapshot(*model, platform); }), platform);
    auto logs = section(report, "最近日志（含之前几次运行，最多 120 条）");
    ASSERT_EQ(logs.size(), 120u);
    // Of the lines numbered 0 to 149 the last 120 are kept, so 150 - 120 = 30 comes first. A line
    // logged by this run would take a place and push the first number up.
    EXPECT_EQ(logs.front(), "05-02 14:03:11 [write] 信息 旧记录 30");
}

namespace {

// The report as the feedback window shows it. Main thread.
std::string shownReport(const AppHarness& app) {
    // A closed window, or one without a report element, gives an empty string, so a polling caller
    // simply tries again.
    auto window = app.ui->window("反馈问题");
    if (!window) return {};
    auto content = window->render();
    const auto* report = View::findIdentified(content, "report");
    return report ? report->children.at(0).title : std::string();
}

}  // namespace

TEST(DiagnosticsWindow, CollectsOnEveryOpeningCopiesAndSaves) {
    AppHarness app;
    auto delegate = app.launch();
    app.onMain([&] {
        app.statusItem()->click()->press("反馈问题…");
        // Checked in the same main-thread turn as the click; a turn later the collected report
        // might already have replaced the placeholder.
        EXPECT_EQ(shownReport(app), "正在收集…");
    });
    // Polls from the test's thread and enters the main thread only for each look, which leaves the
    // main loop free between looks.
    EXPECT_TRUE(eventually([&] { return app.onMain([&] { return shownReport(app).starts_with("Quorvel 诊断信息"); }); }));
    app.onMain([&] {
        auto window = app.ui->window("反馈问题");
        ASSERT_NE(window, nullptr);
        EXPECT_NE(window->dump().find("下面是这台电脑上 Quorvel 的诊断信息"), std::string::npos) << window->dump();
        window->press("复制");
        EXPECT_EQ(app.pasteboard->string(), shownReport(app));
        EXPECT_NE(window->dump().find("已复制"), std::string::npos);

        auto saved = app.root / "report.txt";
        // The answer is queued before Return is pressed, because the save panel asks for it during
        // that press.
        app.ui->answerNextSavePanel(saved);
        EXPECT_TRUE(window->pressReturn());
        EXPECT_EQ(readBack(saved), shownReport(app));
        const auto& request = app.ui->savePanelRequests().back();
        EXPECT_TRUE(request.nameFieldValue.starts_with("Quorvel诊断-"));
        EXPECT_TRUE(request.nameFieldValue.ends_with(".txt"));
        // The sample only supplies the expected length in bytes: the date and time digits vary,
        // but eight digits, a dash and four digits do not change in number.
        EXPECT_EQ(request.nameFieldValue.size(), std::string("Quorvel诊断-20260512-1403.txt").size());

        window->press("重新收集");
        // Collecting again takes the copied notice away at once, since it spoke of the earlier
        // text.
        EXPECT_EQ(window->dump().find("已复制"), std::string::npos);
    });
}

// A report that could not be saved where the user chose, or for want of a panel to choose with, says so:
// the window stayed as it was, as if it had been saved.
TEST(DiagnosticsWindow, AReportThatCannotBeSavedSaysSo) {
    AppHarness app;
    auto delegate = app.launch();
    auto file = app.root / "report.txt";
    // A directory already stands at the path the panel will return, so writing a file there has to
    // fail.
    std::filesystem::create_directory(file);
    app.onMain([&] {
        app.statusItem()->click()->press("反馈问题…");
        app.ui->answerNextSavePanel(file);
        ASSERT_NE(app.ui->window("反馈问题"), nullptr);
        EXPECT_TRUE(app.ui->window("反馈问题")->pressReturn());
        ASSERT_FALSE(app.ui->alerts().empty());
        EXPECT_EQ(app.ui->alerts().back().informativeText,
                  "诊断信息没有保存：“" + file.string() + "”没能写入。请换一个位置再存，或者点「复制」。");
        // No panel could be shown to choose a place.
        EXPECT_TRUE(app.ui->window("反馈问题")->pressReturn());
        EXPECT_EQ(app.ui->alerts().back().informativeText, "这个桌面不能显示存储文件的面板，诊断信息没有保存。请点「复制」。");
    });
    // The failed save must not have replaced what stood at the chosen path.
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

// A rebuild from the menu holds the index's writer from its first note to its last; a report asked for
// meanwhile, and the status line, do not wait for it: they count the index as last committed.
TEST(DiagnosticsWindow, AReportAskedForDuringARebuildIsReadyBeforeTheRebuildEnds) {
    AppHarness app;
    app.addNote("周报");
    app.addNote("读书笔记");
    Gate rebuilding, release;
    // Holds the rebuild in the middle: it signals that a note is done, then blocks until the test
    // opens release. The main thread is not the one blocked, as the onMain calls below still have
    // to run.
    app.afterRebuildNote = [&] {
        rebuilding.open();
        release.wait();
    };
    app.defaults->set("onboarding.completedVersion", 1);
    ScopedEnv noIndex("VELLORAN_NO_INDEX", "1");
    auto delegate = app.launch();
    app.onMain([&] { app.statusItem()->click()->press("重建索引"); });
    // Without this wait the report could be collected before the rebuild had begun, and the test
    // would prove nothing.
    EXPECT_TRUE(rebuilding.wait());
    app.onMain([&] { app.statusItem()->click()->press("反馈问题…"); });
    auto report = [&] { return app.onMain([&] { return shownReport(app); }); };
    EXPECT_TRUE(eventually([&] { return report().starts_with("Quorvel 诊断信息"); }));
    auto statusLine = app.onMain([&] { return app.statusLine(); });
    // The checks before this are EXPECT, not ASSERT: returning early would leave the rebuild
    // waiting at the gate.
    release.open();
    // The window still shows the report collected while the rebuild was held, so it says 0 even if
    // the rebuild has finished by now.
    EXPECT_EQ(section(report(), "状态").at(0), "索引：0 条；只读模式：否；开机启动：否");
    EXPECT_EQ(statusLine, "数据库可读，索引 0 条");
    EXPECT_TRUE(eventually([&] { return app.onMain([&] { return app.shownStatusLine(); }) == "数据库可读，索引 2 条"; }));
}

TEST(DiagnosticsReport, WithAnEditorTheEditorSectionCountsTheRealKeystrokes) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->editor->keystrokes = 42;
    auto model = app.makeModel();
    auto platform = app.platform();
    auto snapshot = app.onMain([&] {
        // The editor is attached before the snapshot, in the same main-thread turn, so that its
        // keystroke count can be part of the report.
        model->setEditor(layer->editor);
        return Diagnostics::snapshot(*model, platform);
    });
    auto editor = section(Diagnostics::report(*model, snapshot, platform), "编辑增强");
    // Calling back() on an empty vector is undefined, so a missing section has to end the test
    // here.
    ASSERT_FALSE(editor.empty());
    EXPECT_EQ(editor.back(), "本次运行在备忘录正文中的真实按键：42 次");
}

TEST(EditorStatus, TheFirstRuleThatHoldsSaysWhyTheEditorIsNotRunning) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    auto model = app.makeModel();
    auto platform = app.platform();
    // The live layer stands while a desktop session serves it.
    auto unserved = std::make_shared<LiveEditorLayer>(std::make_shared<UIApplication>(), *app.mainLoop, app.pasteboards,
                                                      app.workspace);
    const std::shared_ptr<EditorLayer> notInBuild = std::make_shared<UnbuiltEditorLayer>();
    struct Case {
        const char* name;
        std::shared_ptr<EditorLayer> otherLayer;  // none: the stand-in, which stands
        bool editor, enabled, paused, trusted;
        AccessState input;
        bool monitoring;
        // Seconds since the last input. The limit is strict: 299.9 still counts as recent, 300
        // does not.
        double idle;
        bool running;
        std::string status;
    };
    // Rows let several reasons hold at once to pin their order. "switched off" is also paused,
    // untrusted and denied input, yet only 设置中已关闭 is expected; with enabled set to true, the next
    // row moves on to 设置中已暂停.
    const std::vector<Case> cases = {
        {"not in this build", notInBuild, false, true, false, true, AccessState::granted, true, 10, false, "这个版本不含编辑增强"},
        {"no desktop session", unserved, false, true, false, true, AccessState::granted, true, 10, false,
         "没有运行中的桌面会话（备忘录未运行）"},
        {"no runtime", nullptr, false, true, false, true, AccessState::granted, true, 10, false,
         "运行时未创建（备忘录数据库不可读）"},
        {"switched off", nullptr, true, false, true, false, AccessState::denied, true, 10, false, "设置中已关闭"},
        {"paused before permissions", nullptr, true, true, true, false, AccessState::denied, true, 10, false, "设置中已暂停"},
        {"no accessibility", nullptr, true, true, false, false, AccessState::granted, true, 10, false, "缺少辅助功能授权"},
        {"input undecided", nullptr, true, true, false, true, AccessState::undetermined, true, 10, false, "缺少输入监控授权"},
        {"recent input", nullptr, true, true, false, true, AccessState::granted, true, 299.9, true,
         "已启动；最近 5 分钟检测到真实键鼠操作（HID 硬件事件）"},
        {"quiet for exactly 300 s", nullptr, true, true, false, true, AccessState::granted, true, 300, true,
         "已启动；最近 5 分钟未检测到真实键鼠操作（HID 硬件事件）；此项不影响斜杠菜单和选区工具栏"},
        {"not monitoring", nullptr, true, true, false, true, AccessState::granted, false, 10, false, "正在等待备忘录"},
    };
    for (const auto& c : cases) {
        auto status = app.onMain([&] {
            // The cases share one harness, so each sets all the inputs afresh and nothing carries
            // over from the row before.
            platform.editorLayer = c.otherLayer ? c.otherLayer : layer;
            model->setEditor(c.editor ? layer->editor : nullptr);
            model->editorSettings().setEnabled(c.enabled);
            model->editorSettings().setPaused(c.paused);
            app.permissions->trusted = c.trusted;
            app.permissions->input = c.input;
            layer->editor->monitoring = c.monitoring;
            app.permissions->idleSeconds = c.idle;
            return Diagnostics::editorRuntimeStatus(*model, platform);
        });
        EXPECT_EQ(status.running, c.running) << c.name;
        EXPECT_EQ(status.status, c.status) << c.name;
        // The permission fields are filled in whichever rule decided the status, even when the
        // editor is switched off.
        EXPECT_EQ(status.accessibilityTrusted, c.trusted) << c.name;
        // The expected word comes from the same Diagnostics function, so this checks that the two
        // agree, not the wording itself.
        EXPECT_EQ(status.inputMonitoring, Diagnostics::inputMonitoringWord(c.input)) << c.name;
    }
}

// Settings edited by hand into the file while the application runs take effect within a second, as at
// a launch, and what is reported is what is in effect: a value of another kind stands for its default,
// a valid one is used, the editor reloads once for what it reads as it starts.
TEST(DiagnosticsReport, SettingsEditedWhileTheApplicationRunsAreTheOnesReported) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    app.defaults->set("onboarding.completedVersion", 1);
    app.defaults->set("editor.enabled", true);
    app.defaults->set("editor.features", nlohmann::json{{"outline", false}});
    app.defaults->set("editor.quickOpen", "⌘J");
    auto delegate = app.launch();
    auto editorSection = [&] {
        app.onMain([&] { app.statusItem()->click()->press("反馈问题…"); });
        std::vector<std::string> lines;
        EXPECT_TRUE(eventually([&] {
            // While the placeholder is shown there is no such section and the result is empty,
            // which keeps the polling going.
            lines = section(app.onMain([&] { return shownReport(app); }), "编辑增强");
            return !lines.empty();
        }));
        return lines;
    };
    auto before = editorSection();
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(before[1], "关闭的功能：outline");
    EXPECT_TRUE(before[2].starts_with("快捷键：备忘录内快速打开 ⌘J；")) << before[2];
    EXPECT_EQ(layer->editor->reloads, 1);

    // A string where a boolean belongs does not count as false, so outline falls back to its
    // default and is no longer listed as off.
    app.defaults->set("editor.features", nlohmann::json{{"outline", "no"}});
    app.defaults->set("editor.quickOpen", 5);
    // This key differs from the real one only in case and must be ignored: the report is expected
    // to show the default ⌘O, not ⌘K.
    app.defaults->set("editor.quickopen", "⌘K");
    app.defaults->set("readOnlyMode", true);
    // Moves the harness clock by the one second within which edits must be noticed, then lets the
    // main loop run the work that has come due.
    app.clock.advance(1.0);
    app.drainMain();
    auto after = editorSection();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[1], "关闭的功能：无");
    EXPECT_TRUE(after[2].starts_with("快捷键：备忘录内快速打开 ⌘O；")) << after[2];
    // The count goes from 1 to 2: the edits made together cost one reload, not one for each key.
    EXPECT_EQ(layer->editor->reloads, 2);
    EXPECT_TRUE(app.onMain([&] { return app.statusItem()->click()->item("只读模式")->checked; }));
    // Left as it was edited, for the user to mend.
    EXPECT_EQ(app.defaults->integer("editor.quickOpen"), 5);
}
