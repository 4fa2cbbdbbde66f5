#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppDelegate.h"
#include "App/EphemeralUpdateManifestLoader.h"
#include "App/LiveEditorLayer.h"
#include "App/LiveNoteService.h"
#include "IPC/IPC.h"
#include "Platform/Desktop/CurrentDesktop.h"
#include "Platform/Desktop/DesktopSessionWatcher.h"
#include "Platform/LastResort.h"
#include "Platform/LogFile.h"
#include "Platform/QuitOnSignals.h"
#include "Platform/ResourceFolder.h"
#include "Platform/UI/WindowPresenter.h"

using namespace velloran;

namespace {

AppPlatform livePlatform(std::shared_ptr<MainLoop> mainLoop, std::shared_ptr<UIApplication> ui,
                         const std::shared_ptr<const DesktopSessionWatcher>& desktop, std::shared_ptr<Pasteboards> pasteboards,
                         std::shared_ptr<Workspace> workspace, std::shared_ptr<EditorLayer> editorLayer,
                         std::shared_ptr<LastResort> lastResort) {
    auto folder = ResourceFolder::executableFolder();
    auto program = folder / "quorvel";
    return {
        .ui = std::move(ui),
        .mainLoop = std::move(mainLoop),
        .defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile()),
        .permissions = std::make_shared<CurrentPermissions>(desktop),
        .workspace = std::move(workspace),
        .pasteboard = std::make_shared<Pasteboard>(pasteboards),
        .pasteboards = pasteboards,
        .loginItem = std::make_shared<AutostartLoginItem>(program),
        .editorLayer = std::move(editorLayer),
        .updateLoader = std::make_shared<EphemeralUpdateManifestLoader>(),
        .manifestURL = UpdateNotice::manifestURL(),
        .makeService = makeLiveNoteService,
        .relauncher = std::make_shared<DetachedLauncher>(
            "/bin/sh", std::vector<std::string>{"-c", "sleep 1; exec \"$0\"", program.string()}),
        .bundle = BundleInfo::current(),
        .executableFolder = folder,
        .scriptHost = folder / "osascript",
        .logFile = LogFile::standardFile(),
        .lastResort = std::move(lastResort),
        .tellUser = [](const std::string& text) { std::cerr << text << std::flush; },
    };
}

const char* const usage =
    "用法：quorvel [--help] [--version]\n"
    "\n"
    "Quorvel 在后台运行：读取备忘录数据库、维护搜索索引，并在本地 socket 上为 velloran 命令和 MCP 应答。\n"
    "它一直运行到收到 Ctrl+C 或 kill；velloran 在它没有运行时会在后台启动它。\n"
    "\n"
    "  --help     显示这段说明并退出\n"
    "  --version  显示版本并退出\n";

// The arguments: none starts the application; the answer when they ask for something else.
std::optional<int> answerArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << "quorvel " << IPC::appVersion << "\n";
        return 0;
    }
    // Named is the word that is wrong: after a --help or --version it is the one that follows.
    auto known = [](const std::string& word) { return word == "--help" || word == "-h" || word == "--version"; };
    if (known(arguments[0]))
        std::cerr << "quorvel：" << arguments[0] << " 要单独给，后面多了“" << arguments[1] << "”。\n" << usage;
    else
        std::cerr << "quorvel：不认识的参数“" << arguments[0] << "”。\n" << usage;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = answerArguments(std::vector<std::string>(argv + 1, argv + argc))) return *status;
    // Request lines and note bodies of several MB pass through many connection threads. glibc raises its
    // mmap threshold each time such a buffer is freed, after which they come from per-thread arenas whose
    // tops are never given back (a burst of clients left about 900 MB resident while idle). A fixed
    // threshold maps big buffers and unmaps them when freed; few arenas keep what the rest leaves small.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 4);
    auto mainLoop = std::make_shared<MainLoop>();
    // Until the application can quit in order, a signal stops the loop; from then on it quits as the menu
    // does, within the quit's deadline.
    std::function<void()> quit = [mainLoop] { mainLoop->stop(); };
    QuitOnSignals signals([mainLoop, &quit] { mainLoop->async([&quit] { quit(); }); });
    Log::addSink(std::make_shared<LogFile>(LogFile::standardFile()));
    auto lastResort = std::make_shared<LastResort>(LogFile::standardFile());

    // The NotesSim desktop session, while one runs for this home, plays the desktop; it may come later
    // than the application and go before it.
    auto desktop = std::make_shared<DesktopSessionWatcher>(*mainLoop, std::string(IPC::bundleIdentifier));
    auto ui = std::make_shared<UIApplication>();
    std::shared_ptr<Pasteboards> pasteboards = std::make_shared<CurrentPasteboards>(desktop);
    std::shared_ptr<Workspace> workspace = std::make_shared<CurrentWorkspace>(desktop);
    // The editor works inside the session's Notes; without a session there is none to work in.
    auto editorLayer = std::make_shared<LiveEditorLayer>(ui, *mainLoop, pasteboards, workspace);
    editorLayer->use(desktop->current());
    auto platform = livePlatform(mainLoop, ui, desktop, pasteboards, workspace, editorLayer, lastResort);
    // Without a session's page to show it on, an alert is told to whoever started the program.
    ui->onUnseenAlert = [tellUser = platform.tellUser](const UIAlert& alert) { tellUser(alert.informativeText + "\n"); };
    // Our windows, panels and status item on the page of the session there is.
    auto present = [&, pasteboard = platform.pasteboard](const DesktopServices& session) {
        return std::make_unique<WindowPresenter>(*ui, *mainLoop, session.connection, session.screens, pasteboard);
    };
    auto presenter = present(desktop->current());
    ui->setActivationPolicy(UIApplication::ActivationPolicy::accessory);
    ui->onActivate = [workspace] {
        workspace->activate(RunningApplication{.bundleIdentifier = std::string(IPC::bundleIdentifier)});
    };
    auto delegate = std::make_shared<AppDelegate>(std::move(platform));
    // How the quit came: 退出 in a menu, unless a signal asked for it.
    auto way = std::make_shared<std::string>("menu");
    ui->onTerminate = [delegate = std::weak_ptr(delegate), mainLoop, way] {
        auto exit = [mainLoop] { mainLoop->stop(); };
        if (auto self = delegate.lock())
            self->terminate(exit, *way);
        else
            exit();
    };
    quit = [ui, way] {
        *way = "signal";
        ui->terminate();
    };
    mainLoop->async([delegate] { delegate->applicationDidFinishLaunching(); });
    desktop->watch([&, delegate = std::weak_ptr(delegate)](const DesktopServices& session) {
        presenter = present(session);
        editorLayer->use(session);
        if (auto self = delegate.lock()) self->editorLayerChanged();
    });
    mainLoop->run();
    // Stopped before the application could quit by itself (a signal during the launch): shut down here.
    delegate->applicationWillTerminate();
    int status = delegate->launchFailed() ? 1 : 0;
    // Work still in hand runs on a thread that uses what ending in order would destroy, and would hold
    // the end until it is over: the process ends here instead.
    if (delegate->workOutlivedQuit()) {
        std::cout.flush();
        std::cerr.flush();
        _exit(status);
    }
    return status;
}
