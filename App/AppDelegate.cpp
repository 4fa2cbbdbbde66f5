#include "App/AppDelegate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <vector>

#include "App/AppMenu.h"
#include "App/DiagnosticsLog.h"
#include "App/DiagnosticsWindow.h"
#include "App/KeptWindow.h"
#include "App/KeysDroppedAtQuit.h"
#include "App/OnboardingWindow.h"
#include "App/RequestHandler.h"
#include "App/SettingsView.h"
#include "App/StoreTargetReader.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/FocusedNoteBox.h"
#include "IPC/IPC.h"
#include "NoteKitCore/Scripting/NoteBackup.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/NoteService.h"
#include "Platform/AtomicFile.h"
#include "Platform/ChildProcess.h"
#include "Platform/FailureBoundary.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/ResourceFolder.h"
#include "Platform/RunFolder.h"
#include "Platform/ShownPath.h"
#include "Platform/TemporaryFolder.h"

namespace velloran {

namespace {

// A switch counts only when its value is exactly "1".
bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

// A switch set to any value but "1" leaves things as they are; whoever started the program is told,
// rather than find the window or the index there after all. "0" says so itself.
std::optional<std::string> switchNotOn(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || switchedOn(name) || std::string_view(value) == "0") return std::nullopt;
    return fmt::format("{}=“{}”不算开启：只有 1 才算，这次照常运行。", name, value);
}

std::optional<std::filesystem::path> pathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

// What a second copy tells whoever started it.
std::string alreadyRunning(std::optional<int64_t> pid) {
    std::string which = pid ? "（进程 " + std::to_string(*pid) + "）" : "";
    return "quorvel 已经在运行" + which + "，没有再启动一个。\n";
}

constexpr auto statusRefreshInterval = std::chrono::seconds(30);
constexpr auto availabilityInterval = std::chrono::seconds(1);
// How long a write the editor cannot take waits for the main thread to build it again; past it,
// the write goes on without the editor, and loses what only the editor writes (checklists). The main
// thread may be a few seconds late on a busy machine, and a write may take minutes anyway.
constexpr auto libraryFollowWait = std::chrono::seconds(20);
// The editor built over a replaced library asks the session whether it may write while the session is
// still taking in that same library, and a busy session answers after the call's time-out: the first
// write asks again, this long, before it goes without the editor. 5 s was still too short once in a
// loaded CI run; the write waits as long as for the editor to be built.
constexpr auto freshEditorWait = libraryFollowWait;
constexpr auto freshEditorPoll = std::chrono::milliseconds(250);

}  // namespace

AppDelegate::AppDelegate(AppPlatform platform) : platform_(std::move(platform)) {}

AppDelegate::~AppDelegate() = default;

std::filesystem::path AppDelegate::stateURL() {
    return pathFromEnvironment("VELLORAN_STATE").value_or(IPC::supportDirectory() / "state.sqlite");
}

std::optional<std::filesystem::path> AppDelegate::backupURL() { return pathFromEnvironment("VELLORAN_BACKUP"); }

std::function<void()> AppDelegate::action(void (AppDelegate::*member)()) {
    return [weak = weak_from_this(), member] {
        if (auto self = weak.lock()) ((*self).*member)();
    };
}

void AppDelegate::alert(const std::string& sentence, std::function<void()> answered) {
    platform_.ui->runModal({"Quorvel", sentence}, [answered = std::move(answered)](size_t) {
        if (answered) answered();
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    installEditMenu();

    // One copy per user, decided before anything with side effects: a second copy opens no database,
    // prunes nothing and starts nothing. The lock does not wait for the first copy's service, which a
    // long write can hold. Without the lock no copy can tell it is the only one, and none starts.
    auto lockFile = IPC::supportDirectory() / "quorvel.lock";
    try {
        instanceLock_ = InstanceLock::acquire(lockFile);
    } catch (const InstanceLock::Refused& refused) {
        Log::error("service", "没有启动：{}", refused.what());
        launchFailed_ = true;
        alert(std::string("quorvel 没有启动：") + refused.what(), [ui = platform_.ui] { ui->terminate(); });
        return;
    }
    if (!instanceLock_) {
        if (platform_.tellUser) platform_.tellUser(alreadyRunning(InstanceLock::holder(lockFile)));
        platform_.ui->terminate();
        return;
    }
    ownsInstance_ = true;
    // A quit earlier in this process ended its children and started no more; this launch starts its own.
    ChildProcess::startAgain();
    tellUnhandledFailures();
    // An earlier version left the note text it keeps (the index, the assistant's history, backups)
    // readable by every user of the machine.
    PrivateFolder::closeToOthers(IPC::supportDirectory());
    // A run cut short by the end of an earlier copy left its folder behind: a write's new body, a copy of
    // the Notes database, a browser profile.
    if (size_t removed = TemporaryFolder::removeAbandoned(); removed > 0)
        Log::info("service", "清理中断的临时文件夹 {} 个", removed);
    // A write an earlier copy ended in the middle left its new file under a temporary name.
    size_t leftovers = AtomicFile::removeLeftovers(IPC::supportDirectory());
    if (auto backups = backupURL()) leftovers += AtomicFile::removeLeftovers(*backups);
    if (leftovers > 0) Log::info("service", "清理中断写入留下的临时文件 {} 个", leftovers);

    auto flag = std::make_shared<ReadOnlyFlag>(platform_.defaults->boolean(IPC::readOnlyDefaultsKey).value_or(false),
                                               *platform_.mainLoop, platform_.defaults,
                                               [weak = weak_from_this()](const std::string& sentence) {
                                                   if (auto self = weak.lock()) self->alert(sentence);
                                               });
    auto state = stateURL();
    auto focusedNoteBox = std::make_shared<FocusedNoteBox>();

    std::shared_ptr<NoteService> service;
    try {
        service = platform_.makeService({
            .indexURL = state,
            .backupRoot = backupURL(),
            .isReadOnly = [flag] { return flag->value(); },
            .focusedNote = [focusedNoteBox] { return focusedNoteBox->current(); },
            .updateReadOnly = [flag](bool value) { flag->set(value); },
        });
    } catch (const std::exception& error) {
        // The alert's sentence is fixed; the reason (a link planted in the support folder, say) is logged.
        Log::error("service", "状态库没有打开：{}", error.what());
        launchFailed_ = true;
        alert("Quorvel 的状态库没有打开。", [ui = platform_.ui] { ui->terminate(); });
        return;
    }
    // Notes are still served; whoever started the program learns why searches and skills are not, and
    // what of the state database was set aside and started afresh.
    if (auto refusal = service->stateRefusal(); refusal && platform_.tellUser) platform_.tellUser(*refusal + "\n");
    if (!service->stateNotices().empty()) {
        std::string told;
        for (const auto& notice : service->stateNotices()) told += notice;
        alert(told);
    }
    auto settings = std::make_shared<EditorSettings>(platform_.defaults, platform_.permissions);
    model_ = std::make_shared<AppModel>(service, flag, settings);
    editorEnvironment_ = std::make_shared<EditorEnvironment>(*platform_.mainLoop, platform_.pasteboards);

    editorLaunch_ = {
        .backupRoot = backupURL(),
        .readOnly = [flag] { return flag->value(); },
        .settings = settings,
        .focusedNoteBox = focusedNoteBox,
        .environment = editorEnvironment_,
        .service = service,
        .onBacklinkCount =
            [weak = weak_from_this()](int count) {
                if (auto self = weak.lock()) self->showBacklinkBadge(count);
            },
        .noIndex = switchedOn("VELLORAN_NO_INDEX"),
    };
    editorWrites_ = std::make_shared<CurrentEditorWrites>();
    makeWindows();
    buildEditor();
    service->purgeAssistantHistory(settings->assistantRetentionDays());

    // Queued before the socket serves: the first search then hears that the index is not complete yet.
    if (!editorLaunch_.noIndex) scheduleFirstIndexSync();

    // The server's threads reach these; they are fixed from here on and hold no reference to the delegate.
    auto coordinator = std::make_shared<WriteCoordinator>(
        []() -> std::unique_ptr<WriteTargetReading> {
            try {
                return std::make_unique<StoreTargetReader>(std::make_shared<StoreReader>());
            } catch (const std::exception&) {
                return nullptr;
            }
        },
        [writes = editorWrites_, mainLoop = platform_.mainLoop, weak = weak_from_this()] {
            if (!writes) return false;
            writes->refuseIfStopped();
            if (writes->available()) return true;
            // While the main thread builds the editor again the write waits behind that. Right after the
            // library was replaced, it finds the editor over the new one, or none: never one that reads
            // the old file.
            const bool replaced = writes->readsReplacedLibrary();
            if (!replaced && !writes->rebuilding()) return false;
            mainLoop->syncFor(libraryFollowWait, [weak] {
                if (auto self = weak.lock()) {
                    self->followReplacedLibrary();
                    self->refreshEditorAvailability();
                }
            });
            if (!replaced) return writes->available();
            const auto until = std::chrono::steady_clock::now() + freshEditorWait;
            while (!writes->available() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(freshEditorPoll);
                mainLoop->syncFor(freshEditorWait, [weak] {
                    if (auto self = weak.lock()) self->refreshEditorAvailability();
                });
            }
            return writes->available();
        },
        [defaults = platform_.defaults] { return EditorSettings::nativeWritesEnabled(*defaults); }, editorWrites_,
        std::make_shared<ServiceBackgroundWriter>(service, editorWrites_),
        [service](const std::string& uuid) { service->refreshNoteIndex(uuid); }, [flag] { return flag->value(); });
    RequestRoutes routes{
        .coordinator = [coordinator](IPCMethod method, const IPCParams& params) { return coordinator->run(method, params); },
        .service = service,
        .editorWrites = editorWrites_,
        .mainLoop = platform_.mainLoop,
        .editorStatus = [model = model_, platform = platform_] { return Diagnostics::editorRuntimeStatus(*model, platform); },
    };
    auto server = std::make_unique<IPCServer>(IPC::socketURL(), RequestHandler::make(std::move(routes)));
    try {
        server->start();
        server_ = std::move(server);
        if (platform_.tellUser) {
            // The log sink refuses whatever is no regular file at its name, a link included, and then writes
            // nowhere.
            bool inTheWay = !FileContents::standsAt(platform_.logFile).empty();
            auto log = inTheWay ? fmt::format("。日志没有写下：“{}”{}，请把它移走再启动 quorvel", shownPath(platform_.logFile),
                                              FileContents::reason(platform_.logFile, {FileContents::Unread::notAFile}))
                                : "，日志写在 " + platform_.logFile.string();
            platform_.tellUser(fmt::format("quorvel 已启动（进程 {}），在 {} 上应答{}。\n", getpid(),
                                           IPC::socketURL().string(), log));
        }
    } catch (const std::exception& error) {
        // The alert's sentence is fixed; the reason (another copy serving the socket, a path too long) is logged.
        Log::error("service", "本地连接没有打开：{}", error.what());
        alert("本地连接没有打开。");
    }
    tellLaunchNotices();

    if (!switchedOn("VELLORAN_NO_UI")) {
        installStatusItem();
        startUpdateChecks();
        if (!service->databaseReadable() || platform_.defaults->integer("onboarding.completedVersion").value_or(0) < 1)
            openOnboarding();
    }

    model_->refresh();
    updateStatusTitle();
    // Keys the last quit could not give to Notes: the user learns which, and in which note.
    for (const auto& dropped : KeysDroppedAtQuit::take()) alert(KeysDroppedAtQuit::message(dropped));

    if (!editorLaunch_.noIndex) launchSkills();

    pruneBackups();
    refreshTimer_ = Timer::repeating(*platform_.mainLoop, statusRefreshInterval,
                                     [weak = weak_from_this()] {
                                         if (auto self = weak.lock()) self->refreshStatus();
                                     });
    refreshEditorAvailability();
    settingsSeen_ = platform_.defaults->values();
    availabilityTimer_ = Timer::repeating(*platform_.mainLoop, availabilityInterval,
                                          [weak = weak_from_this()] {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              self->followSettingsFile();
                                              self->followReplacedLibrary();
                                              self->startEditorOnceGranted();
                                              self->refreshEditorAvailability();
                                          });
}

void AppDelegate::startEditorOnceGranted() {
    auto* editor = model_->editor();
    const auto& settings = model_->editorSettings();
    if (!editor || !settings.enabled() || settings.paused() || editor->monitoringActive()) return;
    if (settings.hasAccessibility() && settings.hasInputMonitoring()) editor->reload();
}

void AppDelegate::followSettingsFile() {
    // Broken while the application runs, the file leaves the settings in effect as they were: the user is
    // told once why their edit did not take.
    auto problem = platform_.defaults->problem();
    if (problem != settingsProblemTold_) {
        if (problem) {
            Log::error("service", "{}", *problem);
            if (platform_.tellUser) platform_.tellUser(*problem + "\n");
        } else {
            Log::info("service", "设置文件又能读了 path={}", platform_.defaults->file().string());
        }
        settingsProblemTold_ = problem;
    }
    auto values = platform_.defaults->values();
    if (values == settingsSeen_) return;
    auto readOnly = [](const nlohmann::json& all) { return all.value(std::string(IPC::readOnlyDefaultsKey), nlohmann::json()); };
    // Only an edit of the value itself counts: the flag's own write of a change follows it a turn later.
    bool readOnlyEdited = readOnly(values) != readOnly(settingsSeen_);
    settingsSeen_ = values;
    if (model_->editorSettings().readAgain() && model_->editor()) model_->editor()->reload();
    if (readOnlyEdited) {
        model_->flag().takeStored(platform_.defaults->boolean(IPC::readOnlyDefaultsKey).value_or(false));
        model_->refresh();
    }
}

void AppDelegate::tellLaunchNotices() {
    std::vector<std::string> notices;
    for (const char* name : {"VELLORAN_NO_UI", "VELLORAN_NO_INDEX"})
        if (auto notice = switchNotOn(name)) notices.push_back(*notice);
    settingsProblemTold_ = platform_.defaults->problem();
    if (settingsProblemTold_) notices.push_back(*settingsProblemTold_);
    for (std::string& sentence : SettingsView::unreadValues(*platform_.defaults)) notices.push_back(std::move(sentence));
    for (std::string& sentence : EditorSettings::unreadValues(*platform_.defaults)) notices.push_back(std::move(sentence));
    for (const std::string& notice : notices) {
        Log::error("service", "{}", notice);
        if (platform_.tellUser) platform_.tellUser(notice + "\n");
    }
}

void AppDelegate::pruneBackups() {
    auto root = backupURL().value_or(ScriptWriter::defaultBackupRoot());
    backgroundWork_.async([root, now = platform_.mainLoop->clock().now()] {
        size_t removed = 0;
        try {
            removed = NoteBackup::prune(root, 30, now).size();
        } catch (const std::exception&) {
            // Nothing counts as removed; the next launch tries again.
        }
        if (removed > 0) Log::info("service", "清理旧备份 {} 个目录", removed);
    });
}

void AppDelegate::scheduleFirstIndexSync() {
    auto service = model_->sharedService();
    if (!service->databaseReadable()) return;
    service->scheduleIndexSync([mainLoop = platform_.mainLoop, weak = weak_from_this()] {
        mainLoop->async([weak] {
            if (auto self = weak.lock()) self->refreshStatus();
        });
    });
}

void AppDelegate::launchSkills() {
    auto service = model_->sharedService();
    backgroundWork_.async([service] {
        service->setUpSkills();
        // Also without the database: the service opens and indexes it once it appears.
        service->startAutomation();
    });
}

void AppDelegate::refreshEditorAvailability() {
    if (editorWrites_ && model_->editor()) editorWrites_->setAvailable(model_->editor()->canWriteNatively());
}

void AppDelegate::buildEditor() {
    if (!platform_.editorLayer->isAvailable()) return;
    try {
        auto launch = editorLaunch_;
        // Taken before the opening: a file that takes the place meanwhile shows as another at the next look.
        auto library = FileIdentity::of(StoreReader::defaultDatabaseURL());
        launch.store = std::make_shared<StoreReader>();
        auto parts = platform_.editorLayer->start(std::move(launch));
        if (!parts) return;
        model_->setEditor(parts->runtime);
        // Looked at before a write can find it.
        parts->writes->setAvailable(parts->runtime->canWriteNatively());
        editorWrites_->use(parts->writes, library);
        parts->runtime->reload();
    } catch (const std::exception&) {
        // Without the Notes database there is no editor until the next session finds one.
    }
}

void AppDelegate::followReplacedLibrary() {
    if (!model_ || !model_->editor() || !editorWrites_->readsReplacedLibrary()) return;
    if (!FileIdentity::of(StoreReader::defaultDatabaseURL())) return;
    Log::info("editor", "备忘录数据库已被替换，编辑增强按新的库重新启动");
    editorLayerChanged();
}

void AppDelegate::editorLayerChanged() {
    if (!model_ || terminated_) return;
    editorWrites_->setRebuilding(true);
    // The writes in hand are answered before the runtime they run in goes.
    editorWrites_->use(nullptr);
    if (auto* editor = model_->editor()) editor->stop();
    model_->setEditor(nullptr);
    buildEditor();
    refreshEditorAvailability();
    editorWrites_->setRebuilding(false);
    replaceMenu();
    updateStatusTitle();
}

void AppDelegate::terminate(std::function<void()> exit, std::string_view way) {
    // A second copy started and stopped nothing; a launch cut short by its own alert has nothing running
    // that a quit would wait for, but the steps find what there is.
    if (!ownsInstance_ || terminated_) {
        exit();
        return;
    }
    if (quit_) return;
    // A failure during the quit is in the log; an alert now would hold the quit for the user.
    FailureBoundary::setTeller(nullptr);
    using Work = QuitSequence::Work;
    auto weak = weak_from_this();
    auto member = [weak](auto step) {
        return [weak, step](Clock::TimePoint by, std::function<void(std::string)> over) {
            auto self = weak.lock();
            over(self ? ((*self).*step)(by) : std::string());
        };
    };
    std::array<Work, QuitSequence::shares.size()> work{
        Work{.run = [weak](Clock::TimePoint by, std::function<void(std::string)> over) {
                 if (auto self = weak.lock())
                     self->quitEditor(by, std::move(over));
                 else
                     over({});
             },
             .left = [] { return std::string("编辑器没有在份额内停下，暂存的按键已在它停下时丢弃"); }},
        Work{.run = member(&AppDelegate::quitService)},
        Work{.run = member(&AppDelegate::quitChildren)},
        Work{.run = [weak](Clock::TimePoint, std::function<void(std::string)> over) {
            auto self = weak.lock();
            over(self ? self->archiveLog() : std::string());
        }},
    };
    quit_ = std::make_unique<QuitSequence>(*platform_.mainLoop, std::move(work), platform_.lastResort.get());
    quit_->begin(way, [weak, exit = std::move(exit)] {
        if (auto self = weak.lock()) self->terminated_ = true;
        exit();
    });
}

void AppDelegate::quitEditor(Clock::TimePoint by, std::function<void(std::string)> over) {
    updateNoticeTask_.reset();
    if (onboardingWindow_) onboardingWindow_->stop();
    // The editor's tick would start the stopped editor again, as if the permissions had just come, and
    // give up the edit the keys wait for.
    availabilityTimer_.reset();
    // Socket writes through the editor start nothing more; those in hand are answered as their edits end.
    if (editorWrites_) editorWrites_->stopWrites(by);
    auto done = [weak = weak_from_this(), over = std::move(over)] {
        // The user's pasteboard content still lent to an editor operation goes back now, not after its wait.
        if (auto self = weak.lock(); self && self->editorEnvironment_) self->editorEnvironment_->clipboardLoans().restoreOutstanding();
        over({});
    };
    if (!model_ || !model_->editor()) {
        done();
        return;
    }
    model_->editor()->quit(by, std::move(done));
}

void AppDelegate::tellUnhandledFailures() {
    // The first is told in an alert; those after it, most likely the same, are in the log alone.
    // The teller outlives the application until the quit clears it: it keeps neither the loop nor us.
    FailureBoundary::setTeller([loop = std::weak_ptr(platform_.mainLoop), weak = weak_from_this(),
                                told = std::make_shared<std::atomic<bool>>(false)](const std::string&, const std::string& message) {
        if (told->exchange(true)) return;
        auto mainLoop = loop.lock();
        if (!mainLoop) return;
        mainLoop->async([weak, message] {
            if (auto self = weak.lock())
                self->alert("Quorvel 遇到了一个意外的问题（" + message + "），已记在日志里，Quorvel 继续运行。若有笔记正在写入，请检查这条笔记。");
        });
    });
}

std::string AppDelegate::quitService(Clock::TimePoint by) {
    if (model_) {
        // A card run ends before its next card, a skill stops waiting for its model; an index build at
        // launch, which can take minutes, keeps what it committed for the next launch to go on from.
        model_->service().stopRequests();
        model_->service().stopIndexing();
    }
    // The scripts and card browsers the requests wait on end now: each request then tells its client
    // what became of its work, rather than hold the quit.
    ChildProcess::endAll(SIGTERM);
    std::string undone;
    auto& clock = platform_.mainLoop->clock();
    // The server keeps the system's time: what is left of the share, from now.
    if (server_ && !server_->stop(Clock::system().monotonicNow() + std::max(by - clock.monotonicNow(), Clock::Duration::zero()))) {
        workOutlivedQuit_ = true;
        undone = "还有请求没有结束，不再等它们";
    }
    // The background work is not drained: a built-in skill still being written by script ends with the
    // process, and the next launch writes what is missing.
    if (backgroundWork_.running()) {
        workOutlivedQuit_ = true;
        Log::info("service", "退出时后台工作还没有结束，不再等它。");
    }
    return undone;
}

std::string AppDelegate::quitChildren(Clock::TimePoint) {
    // What the service's step ended has gone; what did not, or started since, is killed with the
    // processes it started, whatever it was doing.
    size_t signalled = ChildProcess::endAll(SIGKILL);
    if (model_) model_->service().stopCardBrowsers();
    // A run still going has its folder taken away: a card run's staging folder among the user's files.
    size_t folders = RunFolder::removeHeld();
    std::vector<std::string> undone;
    if (signalled > 0) undone.push_back(fmt::format("{} 组子进程到这一步还在运行，已强行结束", signalled));
    if (folders > 0) undone.push_back(fmt::format("{} 个进行中的工作文件夹已删除", folders));
    return fmt::format("{}", fmt::join(undone, "；"));
}

std::string AppDelegate::archiveLog() {
    DiagnosticsLog::archiveCurrentRun(platform_.logFile, launched_);
    return {};
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !ownsInstance_) return;
    terminated_ = true;
    FailureBoundary::setTeller(nullptr);
    updateNoticeTask_.reset();
    if (onboardingWindow_) onboardingWindow_->stop();
    if (editorEnvironment_) editorEnvironment_->clipboardLoans().restoreOutstanding();
    auto& clock = platform_.mainLoop->clock();
    if (model_ && model_->editor()) model_->editor()->stop();
    if (editorWrites_) editorWrites_->stopWrites(clock.monotonicNow());
    auto mark = clock.monotonicNow();
    for (size_t step = 1; step < QuitSequence::shares.size(); ++step) {
        mark += QuitSequence::shares[step].share;
        std::string undone;
        switch (QuitSequence::shares[step].step) {
            case QuitSequence::Step::editor: break;
            case QuitSequence::Step::service: undone = quitService(mark); break;
            case QuitSequence::Step::children: undone = quitChildren(mark); break;
            case QuitSequence::Step::archive: undone = archiveLog(); break;
        }
        if (!undone.empty()) Log::error("service", "退出：“{}”一步没有做完：{}", QuitSequence::shares[step].name, undone);
    }
}

void AppDelegate::installEditMenu() {
    auto menu = std::make_shared<UIMenu>();
    auto application = std::make_shared<UIMenu>("Quorvel");
    application->add({.title = "退出 Quorvel", .action = [ui = platform_.ui.get()] { ui->terminate(); }, .keyEquivalent = "⌘Q"});
    // Edits go to whichever text view has the focus; there is none without a window system.
    auto edit = std::make_shared<UIMenu>("编辑");
    edit->add({.title = "撤销", .keyEquivalent = "⌘Z"});
    edit->add({.title = "重做", .keyEquivalent = "⇧⌘Z"});
    edit->add({.title = "剪切", .keyEquivalent = "⌘X"});
    edit->add({.title = "拷贝", .keyEquivalent = "⌘C"});
    edit->add({.title = "粘贴", .keyEquivalent = "⌘V"});
    edit->add({.title = "全选", .keyEquivalent = "⌘A"});
    menu->add({.title = "Quorvel", .submenu = application});
    menu->add({.title = "编辑", .submenu = edit});
    platform_.ui->setMainMenu(menu);
}

// Status item and menu.

void AppDelegate::installStatusItem() {
    auto item = platform_.ui->makeStatusItem(UIStatusItem::Length::square);
    auto icon = ResourceFolder::applicationResources(platform_.executableFolder) / "StatusIcon.png";
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) {
        item->button.imageName = icon.string();
    } else {
        item->button.imageName = "note.text";
        item->button.imageIsSystemSymbol = true;
        item->button.accessibilityDescription = "Quorvel";
    }
    item->button.imageIsTemplate = true;
    item->button.imageSize = 18;
    item->menu = makeMenu();
    statusItem_ = item;
}

std::shared_ptr<UIMenu> AppDelegate::makeMenu() {
    using namespace AppMenu;
    auto menu = std::make_shared<UIMenu>();
    bool hasEditor = platform_.editorLayer->isAvailable();
    for (auto title : itemTitles) {
        UIMenuItem row{.title = std::string(title)};
        if (title == updateTitle) {
            row.action = action(&AppDelegate::openUpdatePage);
            row.hidden = true;
        } else if (title == statusTitle) {
            row.title = model_ ? model_->statusLine() : std::string(statusTitle);
            row.enabled = false;
        } else if (title == settingsTitle) {
            row.action = action(&AppDelegate::openSettings);
            row.keyEquivalent = "⌘,";
            row.enabled = hasEditor;
        } else if (title == onboardingTitle) {
            row.action = action(&AppDelegate::openOnboarding);
        } else if (title == publishTitle) {
            row.action = action(&AppDelegate::openPublish);
            row.enabled = hasEditor;
        } else if (title == installTitle) {
            row.action = action(&AppDelegate::installCLI);
        } else if (title == copyMCPTitle) {
            row.action = action(&AppDelegate::copyMCP);
        } else if (title == readOnlyTitle) {
            row.action = action(&AppDelegate::toggleReadOnly);
            row.checked = model_ && model_->readOnly();
        } else if (title == pauseEditorTitle) {
            row.action = action(&AppDelegate::toggleEditor);
            row.checked = model_ && model_->editorSettings().paused();
            row.enabled = hasEditor;
        } else if (title == loginItemTitle) {
            row.action = action(&AppDelegate::toggleLoginItem);
            row.checked = platform_.loginItem->isEnabled();
        } else if (title == rebuildIndexTitle) {
            row.action = action(&AppDelegate::rebuildIndex);
        } else if (title == feedbackTitle) {
            row.action = action(&AppDelegate::openDiagnostics);
        } else if (title == quitTitle) {
            row.action = action(&AppDelegate::quit);
            row.keyEquivalent = "⌘Q";
        }
        auto added = menu->add(std::move(row));
        if (title == updateTitle) updateMenuItem_ = added;
        if (title == statusTitle) {
            statusMenuItem_ = added;
            // How the editor enhancement is, under the status line, once there is an editor.
            editorStatusMenuItem_ = nullptr;
            if (model_ && model_->editor())
                editorStatusMenuItem_ = menu->add({.title = model_->editor()->status(), .enabled = false});
        }
    }
    menu->willOpen = [weak = weak_from_this()](UIMenu& opening) {
        if (auto self = weak.lock()) self->menuWillOpen(opening);
    };
    return menu;
}

void AppDelegate::menuWillOpen(UIMenu& menu) {
    if (model_) model_->refresh();
    updateStatusTitle();
    for (const auto& row : menu.items()) {
        if (row->title == AppMenu::readOnlyTitle) row->checked = model_ && model_->readOnly();
        if (row->title == AppMenu::pauseEditorTitle) row->checked = model_ && model_->editorSettings().paused();
    }
    showUpdateRow();
}

void AppDelegate::updateStatusTitle() {
    if (editorStatusMenuItem_ && model_->editor()) editorStatusMenuItem_->title = model_->editor()->status();
    if (!statusMenuItem_) return;
    statusMenuItem_->title = model_ ? model_->statusLine() : std::string(AppMenu::statusTitle);
}

void AppDelegate::refreshStatus() {
    if (model_) model_->refresh();
    updateStatusTitle();
}

void AppDelegate::showBacklinkBadge(int count) {
    if (!statusItem_) return;
    auto& button = statusItem_->button;
    if (count < 1) {
        button.title.clear();
        button.imagePosition = UIStatusItem::ImagePosition::imageOnly;
        statusItem_->length = UIStatusItem::Length::square;
    } else {
        button.title = " " + std::to_string(count);
        button.imagePosition = UIStatusItem::ImagePosition::imageLeading;
        statusItem_->length = UIStatusItem::Length::variable;
    }
}

void AppDelegate::replaceMenu() {
    if (statusItem_) statusItem_->menu = makeMenu();
}

void AppDelegate::toggleReadOnly() {
    if (!model_) return;
    model_->flag().set(!model_->flag().value());
    model_->refresh();
    replaceMenu();
}

void AppDelegate::toggleEditor() {
    if (!model_) return;
    auto& settings = model_->editorSettings();
    settings.setPaused(!settings.paused());
    if (model_->editor()) model_->editor()->reload();
    replaceMenu();
}

void AppDelegate::quit() { platform_.ui->terminate(); }

}  // namespace velloran
