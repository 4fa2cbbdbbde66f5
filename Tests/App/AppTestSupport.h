#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "App/AppDelegate.h"
#include "App/AppModel.h"
#include "App/AppPlatform.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "Tests/NoteService/ServiceFixture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran::test {

// Permissions a test sets by hand.
struct SetPermissions : Permissions {
    std::atomic<bool> trusted = false;
    std::atomic<AccessState> input = AccessState::undetermined;
    std::atomic<bool> listening = false;
    std::atomic<bool> posting = false;
    std::atomic<double> idleSeconds = 1e9;
    std::optional<bool> notesAutomation;  // none: Notes is not running
    std::atomic<int> requests = 0;

    bool accessibilityTrusted() const override { return trusted; }
    void requestAccessibility() override { ++requests; }
    AccessState inputMonitoring() const override { return input; }
    bool canListenToEvents() const override { return listening; }
    void requestListenToEvents() override { ++requests; }
    bool canPostEvents() const override { return posting; }
    double secondsSinceLastInputEvent() const override { return idleSeconds; }
    std::optional<bool> automation(std::string_view) const override { return notesAutomation; }
};

// Addresses the application asked the desktop to open.
struct RecordingWorkspace : Workspace {
    std::vector<std::string> opened;
    std::optional<std::string> notesVersion;
    // False: a desktop with nothing to open the address.
    bool opens = true;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    std::vector<std::vector<std::string>> revealed;
    bool revealFiles(const std::vector<std::string>& fileURLs) override {
        revealed.push_back(fileURLs);
        return opens;
    }
    bool isRunning(std::string_view) const override { return false; }
    std::optional<std::string> applicationVersion(std::string_view) const override { return notesVersion; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

struct SwitchedLoginItem : LoginItem {
    bool enabled = false;
    bool fails = false;
    std::optional<std::string> refusal;
    bool isEnabled() const override { return enabled; }
    void registerItem() override { change(true); }
    void unregisterItem() override { change(false); }
    std::string failureMessage() const override { return "开机启动没有改成：这台电脑的开机启动设置不让改。"; }
    void change(bool value) {
        if (refusal) throw LoginItemRefusal(*refusal);
        if (fails) throw std::runtime_error("refused");
        enabled = value;
    }
};

// The editor as a test wants it: running or not, with its own status text.
struct StandInEditor : EditorControl {
    int reloads = 0;
    int stops = 0;
    bool writes = false;
    bool monitoring = false;
    std::string ownStatus = "正在等待备忘录";
    void reload() override { ++reloads; }
    void stop() override { ++stops; }
    // Holding keys for an edit, it says they have gone only when the test calls `keysGone`.
    bool holdsKeys = false;
    std::function<void()> keysGone;
    int quits = 0;
    std::optional<Clock::TimePoint> quitBy;
    void quit(Clock::TimePoint by, std::function<void()> done) override {
        quitBy = by;
        ++quits;
        if (holdsKeys)
            keysGone = std::move(done);
        else
            done();
    }
    std::optional<std::string> writeBlock() const override {
        return writes ? std::nullopt : std::optional<std::string>("不能写");
    }
    bool monitoringActive() const override { return monitoring; }
    std::string status() const override { return ownStatus; }
    int64_t keystrokes = 0;
    int64_t realKeystrokes() const override { return keystrokes; }
};

struct CountingLauncher : ApplicationLauncher {
    std::atomic<int> launches = 0;
    bool launchInBackground() override {
        ++launches;
        return true;
    }
};

// The editor channel as a test wants it: each call answered by the handler.
struct StandInWrites : EditorWrites {
    std::function<IPCResult(IPCMethod, const IPCParams&)> handler;
    std::atomic<int> calls = 0;
    int withdrawals = 0;
    void withdraw() override { ++withdrawals; }
    IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration) override {
        ++calls;
        return handler(method, params);
    }
    void stopWrites(Clock::TimePoint) override {}
};

// A build with an editor layer whose runtime and channel are the stand-ins, whose settings window offers
// only the application's actions and whose publish window only counts its openings. It stands while
// `built`, as the live one stands while a desktop session runs.
struct StandInEditorLayer : UnbuiltEditorLayer {
    std::shared_ptr<StandInEditor> editor = std::make_shared<StandInEditor>();
    std::shared_ptr<StandInWrites> writes = std::make_shared<StandInWrites>();
    // What the last start was given.
    EditorLaunch launch;
    bool built = true;
    int starts = 0;
    // Runs in each start, on the main loop, before the parts are handed over.
    std::function<void()> whileStarting;
    bool isAvailable() const override { return built; }
    bool awaitsSession() const override { return !built; }
    std::optional<EditorParts> start(EditorLaunch given) override {
        ++starts;
        launch = std::move(given);
        if (whileStarting) whileStarting();
        return EditorParts{editor, writes};
    }
    std::optional<WindowContent> settingsView(std::shared_ptr<AppModel>, std::shared_ptr<UserDefaults>,
                                              SettingsActions actions) override {
        return WindowContent{[actions] {
                                 return View::vstack({View::button("安装命令行", actions.install),
                                                      View::button("复制 MCP 配置命令", actions.copyMCP),
                                                      View::button("选择备忘录数据库文件夹", actions.chooseDatabase),
                                                      View::button("请求自动化权限", actions.requestAutomation),
                                                      View::button("打开辅助功能设置", actions.openAccessibility)});
                             },
                             nullptr};
    }
    // Its publish window tells how often it was opened, as the real one looks up the note in front at each.
    int publishOpenings = 0;
    std::optional<WindowContent> publishView(std::shared_ptr<NoteService>, std::shared_ptr<UserDefaults>) override {
        return WindowContent{[this] { return View::text("打开了 " + std::to_string(publishOpenings) + " 次"); },
                             [this] { ++publishOpenings; }};
    }
};

// A home folder of its own (with the HOME variable pointing there), the platform pieces a test sets by
// hand, a main loop on a thread of its own driven by a clock the test moves, and a note service over
// a NotesSim library at the default place, with fakes for Notes' scripting and the keychain.
class AppHarness {
public:
    AppHarness() {
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
        mainThread = std::thread([loop = mainLoop] { loop->run(); });
    }
    ~AppHarness() {
        mainLoop->stop();
        mainThread.join();
    }

    // Runs on the main loop's thread and waits for it.
    template <typename F>
    auto onMain(F&& task) {
        return mainLoop->sync(std::forward<F>(task));
    }
    // Lets the main loop run what is queued so far.
    void drainMain() {
        onMain([] {});
    }

    LibraryWriter& library() {
        if (!writer) {
            writer = std::make_unique<LibraryWriter>(StoreReader::defaultDatabaseURL(),
                                                     LibraryOptions{.storeUUID = "STORE"});
            account = writer->addAccount("iCloud");
            folder = writer->addFolder({.title = "Notes", .account = account});
        }
        return *writer;
    }
    WrittenNote addNote(const std::string& title) {
        return library().addNote({.title = title, .folder = folder, .created = 50, .modified = 100, .body = body({title})});
    }

    // A service over the library when one was written; unreadable otherwise. Launched by the
    // application, it takes the read-only flag and the focused note from there.
    std::shared_ptr<NoteService> makeService(const ServiceLaunch* launch = nullptr) {
        NoteService::Setup parts;
        if (launch) {
            parts.isReadOnly = launch->isReadOnly;
            parts.focusedNote = launch->focusedNote;
            parts.updateReadOnly = launch->updateReadOnly;
        }
        if (writer) {
            auto library = std::make_shared<HookedLibrary>(std::make_shared<StoreReader>());
            library->afterDocument = afterRebuildNote;
            library->beforeList = beforeIndexList;
            parts.library = library;
        }
        parts.commands = commands;
        parts.search = std::make_shared<SearchIndexStore>(index);
        parts.selection = std::make_shared<FakeSelection>();
        parts.llm = state;
        parts.secrets = secrets;
        parts.clock = &clock;
        return std::make_shared<NoteService>(std::move(parts));
    }

    // A service that opens its state database as the application's does, where the launch puts it.
    std::shared_ptr<NoteService> makeServiceOnFiles(const ServiceLaunch& launch) {
        NoteService::Setup parts;
        parts.isReadOnly = launch.isReadOnly;
        parts.focusedNote = launch.focusedNote;
        parts.updateReadOnly = launch.updateReadOnly;
        parts.commands = commands;
        parts.selection = std::make_shared<FakeSelection>();
        parts.secrets = secrets;
        parts.clock = &clock;
        return std::make_shared<NoteService>(NoteService::Files{.indexURL = launch.indexURL}, std::move(parts));
    }

    // A settings file that cannot be written (its folder is a file), as on a full disk.
    std::shared_ptr<UserDefaults> unwritableDefaults() const {
        auto blocked = root / "blocked";
        std::ofstream(blocked) << "a file where the settings folder goes";
        return std::make_shared<UserDefaults>(blocked / "defaults.json");
    }

    std::shared_ptr<AppModel> makeModel() {
        auto flag = std::make_shared<ReadOnlyFlag>(defaults->boolean("readOnlyMode").value_or(false), *mainLoop, defaults);
        return std::make_shared<AppModel>(makeService(), flag, std::make_shared<EditorSettings>(defaults, permissions));
    }

    // The application launched on the main loop, shutting down when asked to and telling the alerts no
    // session shows on its standard error, as main() does.
    std::shared_ptr<AppDelegate> launch() {
        auto delegate = std::make_shared<AppDelegate>(platform());
        onMain([&] {
            ui->onTerminate = [weak = std::weak_ptr(delegate)] {
                if (auto self = weak.lock()) self->terminate([] {});
            };
            ui->onUnseenAlert = [this](const UIAlert& alert) { tell(alert.informativeText + "\n"); };
            delegate->applicationDidFinishLaunching();
        });
        return delegate;
    }

    AppPlatform platform() {
        return {
            .ui = ui,
            .mainLoop = mainLoop,
            .defaults = defaults,
            .permissions = permissions,
            .workspace = workspace,
            .pasteboard = pasteboard,
            .pasteboards = pasteboards,
            .loginItem = loginItem,
            .editorLayer = editorLayer,
            .updateLoader = updateLoader,
            .manifestURL = manifestURL,
            .makeService =
                [this](const ServiceLaunch& launch) {
                    ++servicesMade;
                    if (stateFails) throw std::runtime_error("state database");
                    service = stateOnFiles ? makeServiceOnFiles(launch) : makeService(&launch);
                    return service;
                },
            .relauncher = relauncher,
            .bundle = {"0.22.2", "151"},
            .executableFolder = root / "bin",
            .scriptHost = root / "bin" / "osascript",
            .logFile = root / "home" / "Library" / "Application Support" / "Velloran" / "velloran.log",
            .tellUser = [this](const std::string& text) { tell(text); },
        };
    }

    // The status item the application installed; none without a user interface. Main thread.
    std::shared_ptr<UIStatusItem> statusItem() const {
        return ui->statusItems().empty() ? nullptr : ui->statusItems().front();
    }
    // The menu's status row as it shows without opening the menu, and after opening it. Main thread.
    std::string shownStatusLine() const { return statusItem()->menu->items()[1]->title; }
    std::string statusLine() const { return statusItem()->click()->items()[1]->title; }

    void tell(const std::string& text) {
        {
            std::lock_guard guard(toldMutex);
            told += text;
        }
        if (onTold) onTold(text);
    }
    // What the application said on its standard error.
    std::string toldUser() {
        std::lock_guard guard(toldMutex);
        return told;
    }

    ScratchFolder scratch{"app"};
    std::filesystem::path root = scratch.path();
    ScopedEnv homeVariable{"HOME", (root / "home").string()};
    ScopedEnv temporaryVariable{"TMPDIR", (root / "tmp").string()};
    ManualClock clock{Date{800'000'000}};
    std::shared_ptr<MainLoop> mainLoop = std::make_shared<MainLoop>(clock);
    std::thread mainThread;

    std::shared_ptr<UIApplication> ui = std::make_shared<UIApplication>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile());
    std::shared_ptr<SetPermissions> permissions = std::make_shared<SetPermissions>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<LocalPasteboards> pasteboards = std::make_shared<LocalPasteboards>();
    std::shared_ptr<Pasteboard> pasteboard = std::make_shared<Pasteboard>(pasteboards);
    std::shared_ptr<SwitchedLoginItem> loginItem = std::make_shared<SwitchedLoginItem>();
    std::shared_ptr<EditorLayer> editorLayer = std::make_shared<UnbuiltEditorLayer>();

    std::shared_ptr<UpdateManifestLoading> updateLoader;
    std::string manifestURL;
    std::shared_ptr<CountingLauncher> relauncher = std::make_shared<CountingLauncher>();
    std::atomic<int> servicesMade = 0;
    // The service the application made at its launch.
    std::shared_ptr<NoteService> service;
    std::mutex toldMutex;
    std::string told;
    bool stateFails = false;
    // The application's service opens its state database, as the application does, rather than take the
    // harness's index and state.
    bool stateOnFiles = false;
    std::shared_ptr<FakeCommands> commands = std::make_shared<FakeCommands>();

    std::unique_ptr<LibraryWriter> writer;
    int64_t account = 0, folder = 0;
    // Runs after each note a rebuild of the index has read; set before the service is made.
    std::function<void()> afterRebuildNote;
    // Runs before each listing of the notes, as a synchronisation of the index starts with; set likewise.
    std::function<void()> beforeIndexList;
    // Runs after each text the application tells whoever started it, on the thread that tells it.
    std::function<void(const std::string&)> onTold;
    std::shared_ptr<SearchIndex> index = std::make_shared<SearchIndex>(root / "state.sqlite");
    std::shared_ptr<LLMState> state = std::make_shared<LLMState>(root / "state.sqlite");
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
};

}  // namespace velloran::test
