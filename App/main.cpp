#include <memory>

#include "App/AppDelegate.h"
#include "App/EphemeralUpdateManifestLoader.h"
#include "App/LiveEditorLayer.h"
#include "App/LiveNoteService.h"
#include "IPC/IPC.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/LogFile.h"
#include "Platform/QuitOnSignals.h"
#include "Platform/ResourceFolder.h"
#include "Platform/UI/WindowPresenter.h"

using namespace velloran;

namespace {

AppPlatform livePlatform(std::shared_ptr<MainLoop> mainLoop, const DesktopServices& desktop) {
    auto folder = ResourceFolder::executableFolder();
    auto program = folder / "quorvel";
    auto ui = std::make_shared<UIApplication>();
    // The editor works inside the session's Notes; without a session there is none to work in.
    std::shared_ptr<EditorLayer> editorLayer = std::make_shared<UnbuiltEditorLayer>();
    if (desktop.connection) editorLayer = std::make_shared<LiveEditorLayer>(desktop, ui, *mainLoop);
    return {
        .ui = ui,
        .mainLoop = std::move(mainLoop),
        .defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile()),
        .permissions = desktop.permissions,
        .workspace = desktop.workspace,
        .pasteboard = std::make_shared<Pasteboard>(desktop.pasteboards),
        .pasteboards = desktop.pasteboards,
        .loginItem = std::make_shared<AutostartLoginItem>(program),
        .editorLayer = std::move(editorLayer),
        .updateLoader = std::make_shared<EphemeralUpdateManifestLoader>(),
        .manifestURL = UpdateNotice::manifestURL(),
        .makeService = makeLiveNoteService,
        .relauncher = std::make_shared<DetachedLauncher>(
            "/bin/sh", std::vector<std::string>{"-c", "sleep 1; exec \"$0\"", program.string()}),
        .bundle = {std::string(IPC::appVersion), std::nullopt},
        .executableFolder = folder,
        .scriptHost = folder / "osascript",
        .logFile = LogFile::standardFile(),
    };
}

}  // namespace

int main() {
    auto mainLoop = std::make_shared<MainLoop>();
    QuitOnSignals signals([mainLoop] { mainLoop->async([mainLoop] { mainLoop->stop(); }); });
    Log::addSink(std::make_shared<LogFile>(LogFile::standardFile()));

    // The NotesSim desktop session, when one runs for this home, plays the desktop.
    auto desktop = DesktopServices::connect(*mainLoop, std::string(IPC::bundleIdentifier));
    auto platform = livePlatform(mainLoop, desktop);
    auto ui = platform.ui;
    // Our windows, panels and status item on the session's page.
    WindowPresenter presenter(*ui, *mainLoop, desktop.connection, desktop.screens, platform.pasteboard);
    ui->setActivationPolicy(UIApplication::ActivationPolicy::accessory);
    ui->onActivate = [workspace = desktop.workspace] {
        workspace->activate(RunningApplication{.bundleIdentifier = std::string(IPC::bundleIdentifier)});
    };
    auto delegate = std::make_shared<AppDelegate>(std::move(platform));
    ui->onTerminate = [delegate = std::weak_ptr(delegate), mainLoop] {
        if (auto self = delegate.lock()) self->applicationWillTerminate();
        mainLoop->stop();
    };
    mainLoop->async([delegate] { delegate->applicationDidFinishLaunching(); });
    mainLoop->run();
    // A signal stops the loop without the application's own quit: shut down in order here.
    delegate->applicationWillTerminate();
    return 0;
}
