#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "App/Diagnostics.h"
#include "App/RequestHandler.h"
#include "App/DiagnosticsLog.h"
#include "App/KeysDroppedAtQuit.h"
#include "EditorKit/ClipboardLoan.h"
#include "IPC/IPC.h"
#include "IPC/IPCClient.h"
#include "NoteKitCore/Scripting/NoteBackup.h"
#include "NoteKitCore/Scripting/ScriptRunFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/HomeFolder.h"
#include "Platform/InstanceLock.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/UUID.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/AbandonedRunFolder.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/FileModes.h"

using namespace velloran;
using namespace velloran::test;

namespace {

IPCStatus askStatus() {
    auto result = IPCClient(IPC::socketURL(), false).call(IPCMethod::status, {}, 10, 2);
    return *result.status;
}

}  // namespace

TEST(AppLaunch, ServesTheSocketBuildsTheIndexInstallsSkillsAndKeepsItsTimers) {
    AppHarness app;
    app.addNote("周报");
    app.addNote("读书笔记");
    auto delegate = app.launch();

    // Whoever started it learns where it answers and where it logs.
    EXPECT_EQ(app.toldUser(), "quorvel 已启动（进程 " + std::to_string(getpid()) + "），在 " + IPC::socketURL().string() +
                                  " 上应答，日志写在 " + (app.root / "home" / "Library" / "Application Support" / "Velloran" / "velloran.log").string() + "。\n");
    auto status = askStatus();
    EXPECT_TRUE(status.databaseReadable);
    EXPECT_TRUE(eventually([&] { return askStatus().indexCount == 2; }));
    // The built-in skills are created as notes in the Skills folder.
    EXPECT_TRUE(eventually([&] {
        auto calls = app.commands->calls();
        return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "create"; });
    }));
    app.onMain([&] {
        EXPECT_NE(app.statusItem(), nullptr);
        EXPECT_NE(app.ui->window("欢迎使用 Quorvel"), nullptr);  // onboarding was never completed
    });
    // The first synchronisation's completion refreshes the status line on the main thread.
    EXPECT_TRUE(eventually([&] { return app.onMain([&] { return app.shownStatusLine(); }) == "数据库可读，索引 2 条"; }));
    // Then every 30 s, whether or not the menu opens.
    app.addNote("日记");
    app.service->syncIndex();
    app.clock.advance(29.0);
    EXPECT_EQ(app.onMain([&] { return app.shownStatusLine(); }), "数据库可读，索引 2 条");
    app.clock.advance(1.0);
    EXPECT_EQ(app.onMain([&] { return app.shownStatusLine(); }), "数据库可读，索引 3 条");
}

// Whatever stands at the log's name keeps the log from being written there: the start says so, and why,
// rather than send the user to a log that is not there.
TEST(AppLaunch, ALogThatCannotBeWrittenIsToldAtTheStart) {
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> kinds[] = {
        {"一个文件夹", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
        {"一个链接", [](const std::filesystem::path& at) {
             std::ofstream(at.parent_path() / "elsewhere.log") << "";
             std::filesystem::create_symlink(at.parent_path() / "elsewhere.log", at);
         }},
    };
    for (const auto& [kind, make] : kinds) {
        AppHarness app;
        auto log = IPC::supportDirectory() / "velloran.log";
        std::filesystem::create_directories(log.parent_path());
        make(log);
        auto delegate = app.launch();

        EXPECT_EQ(app.toldUser(), "quorvel 已启动（进程 " + std::to_string(getpid()) + "），在 " + IPC::socketURL().string() +
                                      " 上应答。日志没有写下：“" + log.string() + "”不是普通文件（是" + kind +
                                      "），请把它移走再启动 quorvel。\n")
            << kind;
    }
}

// The first client can come the moment the socket serves, before the first synchronisation has listed
// a note: a search it makes then finds nothing, and says that the index cannot vouch for that yet.
TEST(AppLaunch, ASearchAsSoonAsTheSocketServesSaysTheIndexIsNotWholeYet) {
    AppHarness app;
    app.addNote("评审记录");
    Gate listing;
    app.beforeIndexList = [&] { listing.wait(); };
    std::optional<IPCResult> first;
    app.onTold = [&](const std::string& text) {
        if (!text.starts_with("quorvel 已启动")) return;
        IPCParams params;
        params.query = "评审";
        first = IPCClient(IPC::socketURL(), false).call(IPCMethod::search, params, 10, 2);
    };
    auto delegate = app.launch();
    listing.open();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->notes, std::vector<IPCNote>{});
    EXPECT_EQ(first->notice, "索引正在与备忘录核对，搜索结果可能还不全。");
}

TEST(AppLaunch, WithoutUserInterfaceStillServesRefreshesAndIndexes) {
    AppHarness app;
    app.addNote("周报");
    ScopedEnv noUI("VELLORAN_NO_UI", "1");
    auto delegate = app.launch();
    app.onMain([&] {
        EXPECT_EQ(app.statusItem(), nullptr);
        EXPECT_TRUE(app.ui->windows().empty());
    });
    EXPECT_TRUE(eventually([&] { return askStatus().indexCount == 1; }));
}

TEST(AppLaunch, SwitchesCountOnlyWhenTheyAreExactlyOne) {
    AppHarness app;
    app.addNote("周报");
    ScopedEnv noUI("VELLORAN_NO_UI", "true");
    ScopedEnv noIndex("VELLORAN_NO_INDEX", "1");
    app.defaults->set("onboarding.completedVersion", 1);
    auto delegate = app.launch();
    app.onMain([&] {
        EXPECT_NE(app.statusItem(), nullptr);
        EXPECT_EQ(app.ui->window("欢迎使用 Quorvel"), nullptr);  // completed, and the database is readable
    });
    EXPECT_EQ(askStatus().indexCount, 0);
    EXPECT_TRUE(app.commands->calls().empty());  // no skills installed either
    // The word not taken is told to whoever started it, the one taken is not.
    auto told = app.toldUser();
    EXPECT_NE(told.find("VELLORAN_NO_UI=“true”不算开启：只有 1 才算，这次照常运行。\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("VELLORAN_NO_INDEX"), std::string::npos) << told;
}

TEST(AppLaunch, ASettingsFileItCannotReadIsToldAndKept) {
    AppHarness app;
    const std::string broken = "{\"readOnlyMode\": true,\n";  // cut off mid-edit
    std::filesystem::create_directories(app.defaults->file().parent_path());
    AtomicFile::write(app.defaults->file(), broken);
    auto delegate = app.launch();
    auto told = app.toldUser();
    EXPECT_NE(told.find("设置文件 " + app.defaults->file().string() +
                        " 读不了：JSON 没有写完，到文件末尾还缺内容。这次启动时就读不了，所有设置都按默认值"),
              std::string::npos)
        << told;
    EXPECT_FALSE(askStatus().readOnly);
}

// Broken while the application runs, the settings file changes no setting in effect: read-only mode and
// the editor stay as they were, and whoever started it is told once where and why, not at every look.
TEST(AppLaunch, ASettingsFileBrokenWhileRunningKeepsTheSettingsInEffect) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    app.defaults->set("editor.enabled", true);
    app.defaults->set("readOnlyMode", true);
    auto delegate = app.launch();
    auto tick = [&] {
        app.clock.advance(1.0);
        app.drainMain();
    };
    tick();
    auto reloads = layer->editor->reloads;
    AtomicFile::write(app.defaults->file(), "{\"editor.enabled\": true, ");
    tick();
    tick();
    EXPECT_TRUE(askStatus().readOnly);
    EXPECT_EQ(layer->editor->reloads, reloads);
    const std::string told = "设置文件 " + app.defaults->file().string() +
                             " 读不了：JSON 没有写完，到文件末尾还缺内容。Quorvel 照旧用它读坏之前的设置";
    auto all = app.toldUser();
    auto first = all.find(told);
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find(told, first + 1), std::string::npos) << all;
}

TEST(AppLaunch, EditorSettingsEditedIntoSomethingElseAreTold) {
    AppHarness app;
    app.defaults->set("editor.backlinkBadge", "no");
    app.defaults->set("editor.assistantRetentionDays", 90);
    auto delegate = app.launch();
    auto told = app.toldUser();
    const std::string in = "设置文件 " + app.defaults->file().string() + " 里的";
    EXPECT_NE(told.find(in + " AI 对话记录保留是 90 天，不在 7 天、30 天、永久之中：启动时删除 90 天以前的记录。\n" + in +
                        "“editor.backlinkBadge”是 \"no\"，不是布尔值（true 或 false）：没有用上，用的是默认值。\n"),
              std::string::npos)
        << told;
}

TEST(AppLaunch, ApplicationSettingsEditedIntoSomethingElseAreTold) {
    AppHarness app;
    app.defaults->set("readOnlyMode", 1);
    app.defaults->set("readonlymode", true);
    app.defaults->set("publishAI", "yes");
    app.defaults->set("publishTheme", "杂志");
    app.defaults->set("onboarding.completedVersion", 1);
    auto delegate = app.launch();
    const std::string in = "设置文件 " + app.defaults->file().string() + " 里的";
    EXPECT_NE(app.toldUser().find(in + "“publishAI”是 \"yes\"，不是布尔值（true 或 false）：没有用上，用的是默认值。\n" + in +
                                  "“readOnlyMode”是 1，不是布尔值（true 或 false）：没有用上，用的是默认值。\n" + in +
                                  "“readonlymode”不是 Quorvel 的设置，没有用上。\n"),
              std::string::npos)
        << app.toldUser();
    // Told, and taken as the default it is: writes are not refused.
    EXPECT_FALSE(askStatus().readOnly);
}

TEST(AppLaunch, StatePathComesFromTheEnvironmentUnlessEmpty) {
    AppHarness app;
    {
        ScopedEnv state("VELLORAN_STATE", "");
        EXPECT_EQ(AppDelegate::stateURL(), IPC::supportDirectory() / "state.sqlite");
    }
    ScopedEnv state("VELLORAN_STATE", (app.root / "elsewhere.sqlite").string());
    EXPECT_EQ(AppDelegate::stateURL(), app.root / "elsewhere.sqlite");
    ScopedEnv backup("VELLORAN_BACKUP", "");
    EXPECT_EQ(AppDelegate::backupURL(), std::nullopt);
}

TEST(AppLaunch, AnUnreadableDatabaseOpensOnboardingAndAnswersWithoutAnEditor) {
    AppHarness app;
    app.defaults->set("onboarding.completedVersion", 1);
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    auto delegate = app.launch();
    EXPECT_FALSE(askStatus().databaseReadable);
    // A template is refused for the database it cannot read, in the words of every other such refusal.
    try {
        IPCClient(IPC::socketURL(), false).call(IPCMethod::createFromTemplate, {.folder = "Notes", .templateName = "日报"}, 10, 2);
        ADD_FAILURE() << "a template was made without the database";
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure, IPCFailure(VelloranError::permissionDB.code, VelloranError::permissionDB.message));
    }
    app.onMain([&] {
        EXPECT_NE(app.ui->window("欢迎使用 Quorvel"), nullptr);
        EXPECT_EQ(layer->starts, 0);
        EXPECT_EQ(app.statusLine(), "数据库不可读，索引 0 条");
    });
}

TEST(AppLaunch, ASecondCopyStartsNothingAndLeavesTheFirstOnesSocket) {
    AppHarness app;
    app.addNote("周报");
    auto held = InstanceLock::acquire(IPC::supportDirectory() / "quorvel.lock");
    ASSERT_TRUE(held);
    std::filesystem::create_directories(IPC::supportDirectory());
    std::ofstream(IPC::socketURL()) << "";  // the first copy's socket, as a file that must stay

    auto second = app.launch();
    EXPECT_TRUE(app.ui->terminationRequested());
    // Whoever started it learns why it ended at once.
    EXPECT_EQ(app.toldUser(), "quorvel 已经在运行（进程 " + std::to_string(getpid()) + "），没有再启动一个。\n");
    EXPECT_EQ(app.servicesMade, 0);
    EXPECT_TRUE(app.ui->alerts().empty());
    EXPECT_TRUE(std::filesystem::exists(IPC::socketURL()));
    EXPECT_FALSE(std::filesystem::exists(DiagnosticsLog::archiveFile()));
}

// Whatever stands at the lock's name, no copy runs beside another: the lock is taken on a file of the
// program's own or on none, and a copy that cannot take it says which file and why, and starts nothing
// (no service, no socket); so does the next. What stands there stays.
TEST(AppLaunch, NoTwoCopiesRunWhateverStandsAtTheLocksName) {
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> kinds[] = {
        {"一个文件夹", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
        {"一个管道", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"一个设备", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }},
    };
    for (const auto& [kind, make] : kinds) {
        AppHarness app;
        app.addNote("周报");
        auto lock = IPC::supportDirectory() / "quorvel.lock";
        std::filesystem::create_directories(lock.parent_path());
        make(lock);

        auto first = app.launch();
        auto second = app.launch();
        auto refusal = "quorvel 没有启动：“" + lock.string() + "”不是普通文件（是" + kind +
                       "）。quorvel 靠这个文件确认只有一个在运行，请把它移走再启动。\n";
        EXPECT_EQ(app.toldUser(), refusal + refusal) << kind;
        EXPECT_TRUE(first->launchFailed() && second->launchFailed()) << kind;
        EXPECT_EQ(app.servicesMade, 0) << kind;
        EXPECT_FALSE(std::filesystem::exists(IPC::socketURL())) << kind;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock))) << kind;
    }
}

// A state database found damaged at launch is set aside beside itself and a new one made: the notes are
// served, the index is built again from them, and the user is told what was set aside and kept.
TEST(AppLaunch, ADamagedStateDatabaseIsSetAsideAndTheNotesServed) {
    AppHarness app;
    app.addNote("周报");
    app.stateOnFiles = true;
    auto state = AppDelegate::stateURL();
    std::filesystem::create_directories(state.parent_path());
    std::ofstream(state) << std::string(4096, 'x');

    auto delegate = app.launch();
    EXPECT_EQ(app.toldUser().substr(0, app.toldUser().find('\n') + 1),
              "Quorvel 的状态库“" + state.string() +
                  "”坏了（file is not a database），已改名为“state.sqlite.unreadable”留在同一个文件夹里，另建了一个新的。"
                  "旧的状态库里的模型服务商、助手对话和用量记录读不出来，都从头开始；它们原样留在旧文件里。"
                  "搜索索引按备忘录重新建立，Skill 从 Skills 笔记重新读取。\n");
    EXPECT_FALSE(delegate->launchFailed());
    EXPECT_TRUE(eventually([&] { return askStatus().indexCount == 1; }));
    EXPECT_EQ(askStatus().stateProblem, std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(state.string() + ".unreadable"), 4096u);
}

TEST(AppLaunch, AStateDatabaseThatDoesNotOpenEndsTheLaunchWithAnAlert) {
    AppHarness app;
    app.stateFails = true;
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    auto delegate = app.launch();
    EXPECT_TRUE(log->contains("状态库没有打开：state database"));
    Log::removeSink(log);
    // Without a session's page, the alert is told on the standard error, and the process ends failed.
    EXPECT_EQ(app.toldUser(), "Quorvel 的状态库没有打开。\n");
    EXPECT_TRUE(app.ui->terminationRequested());
    EXPECT_TRUE(delegate->launchFailed());
    EXPECT_FALSE(std::filesystem::exists(IPC::socketURL()));
}

TEST(AppLaunch, AStateDatabaseThatDoesNotOpenWaitsForTheAnswerOnThePageBeforeEnding) {
    AppHarness app;
    app.stateFails = true;
    app.ui->onAlert = [](const UIAlert&) { return true; };
    auto delegate = app.launch();
    app.onMain([&] {
        ASSERT_NE(app.ui->modalAlert(), nullptr);
        EXPECT_EQ(*app.ui->modalAlert(), (UIAlert{"Quorvel", "Quorvel 的状态库没有打开。"}));
        EXPECT_FALSE(app.ui->terminationRequested());
        app.ui->answerModal(0);
        EXPECT_TRUE(app.ui->terminationRequested());
    });
    EXPECT_EQ(app.toldUser(), "");
    EXPECT_TRUE(delegate->launchFailed());
}

TEST(AppLaunch, ASocketThatDoesNotBindIsToldAndTheApplicationRunsOn) {
    AppHarness app;
    app.addNote("周报");
    ScopedEnv socket("VELLORAN_SOCKET", (app.root / std::string(120, 's')).string());
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    auto delegate = app.launch();
    // Why is kept where the user looks afterwards.
    EXPECT_TRUE(log->contains("本地连接没有打开：socket 路径太长。"));
    Log::removeSink(log);
    EXPECT_EQ(app.toldUser(), "本地连接没有打开。\n");
    EXPECT_FALSE(app.ui->terminationRequested());
    EXPECT_FALSE(delegate->launchFailed());
    app.onMain([&] { EXPECT_NE(app.statusItem(), nullptr); });
}

TEST(AppLaunch, ShutDownStopsInOrderRemovesTheSocketAndArchivesTheLog) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    auto delegate = app.launch();
    ASSERT_TRUE(std::filesystem::exists(IPC::socketURL()));
    EXPECT_EQ(layer->editor->reloads, 1);
    app.pasteboard->setString("用户的文字");
    app.onMain([&] { ClipboardLoan::begin(layer->launch.environment->clipboardLoans(), PasteboardName::general)->write({}); });

    app.onMain([&] { app.statusItem()->click()->press("退出"); });
    EXPECT_EQ(app.pasteboard->string(), "用户的文字");  // given back at once, not half a second later
    EXPECT_EQ(layer->editor->quits, 1);
    EXPECT_TRUE(eventually([] { return std::filesystem::exists(DiagnosticsLog::archiveFile()); }));
    EXPECT_FALSE(std::filesystem::exists(IPC::socketURL()));
    EXPECT_THROW(askStatus(), IPCFailure);
    // Card runs stop at their next card, so that none holds up the end; this one before its first.
    try {
        app.service->publishPreview("周报", "xhs", PublishOptions{}, (app.root / "cards").string(), false);
        FAIL() << "a card run went on after shutting down";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, (VelloranError{"WRITE_FAILED", "Quorvel 正在退出，卡片只写好了 0 张，共 2 张。"})) << error.message;
    }
    EXPECT_FALSE(std::filesystem::exists(app.root / "cards"));  // nor the folder it made for them
}

// The editor's step comes first: the service still serves while the keys it holds for an edit go to
// Notes, and the quit goes on once they have gone, or once the editor's share is over (3 s), the log
// saying what was left.
TEST(AppLaunch, AQuitWaitsForTheEditorsHeldKeysWithinTheEditorsShare) {
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "the keys gone" : "the keys still held");
        AppHarness app;
        app.addNote("周报");
        auto layer = std::make_shared<StandInEditorLayer>();
        layer->editor->holdsKeys = true;
        app.editorLayer = layer;
        auto log = std::make_shared<MemoryLogSink>();
        Log::addSink(log);
        auto delegate = app.launch();
        const auto pressed = app.clock.monotonicNow();
        app.onMain([&] { app.statusItem()->click()->press("退出"); });
        EXPECT_EQ(layer->editor->quits, 1);
        EXPECT_EQ(layer->editor->quitBy, pressed + std::chrono::seconds(3));
        EXPECT_TRUE(std::filesystem::exists(IPC::socketURL())) << "still serving while the keys go";
        EXPECT_NO_THROW(askStatus()) << "clients are still answered";
        if (gone)
            app.onMain([&] { layer->editor->keysGone(); });
        else
            app.clock.advance(3.0);
        EXPECT_TRUE(eventually([] { return std::filesystem::exists(DiagnosticsLog::archiveFile()); }));
        EXPECT_FALSE(std::filesystem::exists(IPC::socketURL()));
        EXPECT_EQ(log->contains("“编辑器”一步超过它的 3000 毫秒，截断"), !gone);
        Log::removeSink(log);
    }
}

// What the last quit could not finish is taken up at the next launch: the keys it dropped are told,
// naming their note, and the temporary files of writes it cut short are removed, nothing else.
TEST(AppLaunch, TheLaunchAfterAQuitTellsTheKeysItDroppedAndRemovesWhatItsWritesLeft) {
    AppHarness app;
    app.addNote("周报");
    KeysDroppedAtQuit::add({.note = newUUIDString(), .title = "Plan", .count = 2, .typed = "XY"});
    auto support = HomeFolder::supportFolder();
    auto day = support / "backups" / "2026-05-02";
    std::filesystem::create_directories(day);
    const std::vector<std::filesystem::path> leftovers{support / (".defaults.json." + newUUIDString() + ".tmp"),
                                                       day / (".A-B.html." + newUUIDString() + ".tmp")};
    const std::vector<std::filesystem::path> kept{support / "草稿.tmp", support / ".defaults.json.tmp",
                                                  support / ("defaults.json." + newUUIDString() + ".tmp")};
    for (const auto& file : leftovers) std::ofstream(file) << "half";
    for (const auto& file : kept) std::ofstream(file) << "mine";
    auto delegate = app.launch();
    EXPECT_NE(app.toldUser().find("Quorvel 上次退出时，暂存的 2 个按键没有输入笔记「Plan」，已丢弃：「XY」"), std::string::npos)
        << app.toldUser();
    EXPECT_FALSE(std::filesystem::exists(KeysDroppedAtQuit::file())) << "told once";
    for (const auto& file : leftovers) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST(AppLaunch, TheEditorChannelFollowsWhetherTheEditorCanWrite) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    layer->editor->writes = true;
    auto delegate = app.launch();
    EXPECT_TRUE(layer->writes->available());
    layer->editor->writes = false;
    app.clock.advance(1.0);
    app.drainMain();
    EXPECT_FALSE(layer->writes->available());
}

// The editor is built again when a session comes or the library is replaced, on the main loop; a write
// that arrives meanwhile finds no editor, or one not yet looked at, and waits for it rather than going
// by script, where its checklist would be stored as plain ☐ lines.
TEST(AppLaunch, AWriteThatComesWhileTheEditorIsBuiltAgainWaitsForIt) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->editor->writes = true;
    layer->writes->handler = [](IPCMethod, const IPCParams&) { return IPCResult{}; };
    app.editorLayer = layer;
    auto delegate = app.launch();
    ASSERT_TRUE(layer->writes->available());

    std::future<std::string> written;
    layer->whileStarting = [&] {
        written = std::async(std::launch::async, [] {
            try {
                auto result = IPCClient(IPC::socketURL(), false)
                                  .call(IPCMethod::create, {.folder = "Notes", .markdown = "# 清单\n\n- [ ] 一\n"}, 10, 2);
                return result.notice.value_or("");
            } catch (const IPCFailure& failure) {
                return failure.description();
            }
        });
        // A write that does not wait is answered by now.
        written.wait_for(std::chrono::seconds(2));
    };
    app.onMain([&] { delegate->editorLayerChanged(); });
    EXPECT_EQ(written.get(), "");
    EXPECT_EQ(layer->writes->calls, 1);
}

// Without an editor, and none being built, a write goes by script at once: it does not wait for the main
// thread, which may be busy with the quit that waits for the write.
TEST(AppLaunch, AWriteWithoutAnEditorDoesNotWaitForTheMainThread) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->built = false;
    app.editorLayer = layer;
    auto delegate = app.launch();
    Gate mainFree;
    app.mainLoop->async([&] { mainFree.wait(); });
    auto written = std::async(std::launch::async, [] {
        try {
            IPCClient(IPC::socketURL(), false).call(IPCMethod::create, {.folder = "Notes", .markdown = "# 清单\n\n- [ ] 一\n"}, 10, 2);
            return std::string("answered");
        } catch (const IPCFailure& failure) {
            return failure.description();
        }
    });
    auto answered = written.wait_for(std::chrono::seconds(10));
    mainFree.open();
    EXPECT_EQ(answered, std::future_status::ready);
    EXPECT_EQ(written.get(), "answered");
    EXPECT_EQ(layer->writes->calls, 0);
}

// An editor that could not start for want of Accessibility or Input Monitoring starts once both are
// granted, as the user expects after granting them; one paused, or running already, is left alone.
TEST(AppLaunch, TheEditorStartsOnceItsPermissionsAreGranted) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    app.defaults->set("editor.enabled", true);
    auto delegate = app.launch();
    auto tick = [&] {
        app.clock.advance(1.0);
        app.drainMain();
    };
    EXPECT_EQ(layer->editor->reloads, 1);  // at launch, refused
    tick();
    EXPECT_EQ(layer->editor->reloads, 1);
    app.permissions->trusted = true;
    tick();
    EXPECT_EQ(layer->editor->reloads, 1) << "input monitoring is still missing";
    app.permissions->listening = true;
    tick();
    EXPECT_EQ(layer->editor->reloads, 2);
    layer->editor->monitoring = true;  // it started
    tick();
    EXPECT_EQ(layer->editor->reloads, 2);

    layer->editor->monitoring = false;
    app.onMain([&] { app.statusItem()->click()->press("暂停编辑增强"); });
    EXPECT_EQ(layer->editor->reloads, 3);
    tick();
    EXPECT_EQ(layer->editor->reloads, 3);
}

// A desktop session that starts after the application gets an editor, which goes when the session
// ends: the template route, the editor channel and the editor status follow it, session after session.
TEST(AppLaunch, TheEditorIsBuiltWhenASessionComesAndWithdrawnWhenItGoes) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->built = false;
    layer->editor->writes = true;
    layer->writes->handler = [](IPCMethod, const IPCParams&) { return IPCResult{}; };
    app.editorLayer = layer;
    auto delegate = app.launch();
    IPCClient client(IPC::socketURL(), false);
    auto createFromTemplate = [&] {
        try {
            client.call(IPCMethod::createFromTemplate, {.folder = "Notes", .templateName = "日报"}, 10, 2);
            return std::string("created");
        } catch (const IPCFailure& failure) {
            return failure.description();
        }
    };
    auto editorStatus = [&] { return client.call(IPCMethod::checkAutomation, {}, 10, 2).status->editorStatus; };
    // The library is readable: what is missing is the editor, and the answer says so.
    const std::string noEditor = "EDITOR_UNAVAILABLE: " + std::string(RequestHandler::templateNeedsEditor);
    const std::string noSession(Diagnostics::noSessionStatus);
    EXPECT_EQ(createFromTemplate(), noEditor);
    EXPECT_EQ(editorStatus(), noSession);

    for (int session = 1; session <= 2; ++session) {
        app.onMain([&] {
            layer->built = true;
            delegate->editorLayerChanged();
        });
        EXPECT_EQ(layer->starts, session);
        EXPECT_EQ(createFromTemplate(), "created");
        EXPECT_TRUE(layer->writes->available());
        EXPECT_NE(editorStatus(), noSession);

        app.onMain([&] {
            layer->built = false;
            delegate->editorLayerChanged();
        });
        EXPECT_EQ(createFromTemplate(), noEditor);
        EXPECT_EQ(editorStatus(), noSession);
        EXPECT_EQ(layer->writes->withdrawals, session);
        EXPECT_EQ(layer->editor->stops, session);
    }
    EXPECT_EQ(layer->starts, 2);
    EXPECT_EQ(layer->writes->calls, 2);
}

TEST(AppLaunch, ReadOnlyModeFromTheSocketIsEnforcedStoredAndShownInTheMenu) {
    AppHarness app;
    auto note = app.addNote("周报");
    auto delegate = app.launch();
    IPCClient client(IPC::socketURL(), false);
    client.call(IPCMethod::setReadOnly, {.readOnly = true}, 10, 2);

    try {
        client.call(IPCMethod::append, {.id = note.uuid, .markdown = "多一行"}, 10, 2);
        ADD_FAILURE() << "the write went through";
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure.code, "READ_ONLY_MODE");
    }
    auto calls = app.commands->calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& call) { return call.operation == "append"; }));
    app.drainMain();
    EXPECT_EQ(app.defaults->boolean("readOnlyMode"), true);
    app.onMain([&] {
        auto* menu = app.statusItem()->click();
        EXPECT_TRUE(menu->item("只读模式")->checked);
    });
}

TEST(AppLaunch, AssistantHistoryOlderThanTheRetentionIsPurgedAtLaunch) {
    AppHarness app;
    app.addNote("周报");
    app.defaults->set("editor.assistantRetentionDays", 7);
    auto now = app.clock.now();
    app.state->appendAssistantMessage("old", "N", "user", "八天前", now.adding(-8 * 86400.0));
    app.state->appendAssistantMessage("recent", "N", "user", "六天前", now.adding(-6 * 86400.0));
    auto delegate = app.launch();
    auto left = app.service->assistantConversations(10);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].conversation, "recent");
}

TEST(AppLaunch, BackupsOlderThanThirtyDaysArePrunedShortlyAfterLaunch) {
    AppHarness app;
    auto root = app.root / "backups";
    ScopedEnv backup("VELLORAN_BACKUP", root.string());
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    auto now = app.clock.now();
    auto old = NoteBackup::write("<div>旧</div>", "6C3A0E9E-0B64-4E8A-9C39-8B1F0F5D2A10", root, now.adding(-40 * 86400.0));
    auto recent = NoteBackup::write("<div>新</div>", "6C3A0E9E-0B64-4E8A-9C39-8B1F0F5D2A10", root, now.adding(-86400.0));
    auto delegate = app.launch();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(old.parent_path()); }));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(eventually([&] { return log->contains("清理旧备份 1 个目录"); }));
    Log::removeSink(log);
}

// A copy killed in the middle of a write leaves the write's files, the note's new body among them, and
// one killed while drawing cards its browser's profile; however recently, they go at the next launch.
TEST(AppLaunch, TheFoldersOfRunsCutShortByAnEarlierCopyGoAtLaunch) {
    AppHarness app;
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    auto leftover = abandonedRunFolder(TemporaryFolder::path(), "velloran-write-");
    AtomicFile::write(leftover / "payload.json", R"({"command":"set-body","html":"<div>新正文</div>"})");
    auto profile = abandonedRunFolder(TemporaryFolder::path(), "chromium-");
    std::filesystem::create_directories(profile / "Default");
    auto running = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::write);  // a run under way
    auto delegate = app.launch();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_TRUE(std::filesystem::exists(running.path()));
    EXPECT_TRUE(log->contains("清理中断的临时文件夹 2 个"));
    Log::removeSink(log);
}

// Under a umask that opens to all whatever is made without a mode of its own, nothing the application
// keeps (the index and the assistant's history in the state file, its log and shared memory, the socket,
// settings and logs) is open to other users at any step.
TEST(AppLaunch, WhatTheApplicationKeepsIsOpenToNoOtherUser) {
    ScopedUmask openToAll(0);
    AppHarness app;
    app.addNote("周报");
    std::atomic<int> rebuiltNotes = 0;
    app.afterRebuildNote = [&] { ++rebuiltNotes; };
    // The support folder, and the state file which the harness keeps beside the home folder.
    auto exposed = [&] {
        auto open = openToOthers(HomeFolder::supportFolder());
        for (auto& entry : openToOthers(app.root))
            if (entry.find(" state.sqlite") != std::string::npos) open.push_back(entry);
        return open;
    };
    auto delegate = app.launch();
    EXPECT_TRUE(eventually([&] { return askStatus().indexCount == 1; }));
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "after the launch";

    IPCClient(IPC::socketURL(), false).call(IPCMethod::search, {.query = "周报"}, 10, 2);
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "after a search";

    app.state->appendAssistantMessage("c", std::nullopt, "user", "上周做了什么？", app.clock.now());
    app.state->appendAssistantMessage("c", std::nullopt, "assistant", "写了周报。", app.clock.now());
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "after a conversation";

    app.onMain([&] { app.statusItem()->click()->press("重建索引"); });
    EXPECT_TRUE(eventually([&] { return rebuiltNotes == 1; }));
    app.onMain([&] { app.statusItem()->click()->press("退出"); });
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "after a rebuild and the shut-down";
}
