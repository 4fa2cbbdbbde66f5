#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "App/AppDelegate.h"
#include "App/EphemeralUpdateManifestLoader.h"
#include "App/LiveNoteService.h"
#include "IPC/IPC.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/LogFile.h"
#include "Platform/ResourceFolder.h"

using namespace velloran;

namespace {

// Turns SIGINT, SIGTERM and SIGHUP into a request to quit on the main loop, so that shut-down runs in
// order (the socket file removed, the log archived). The signals are blocked in every thread and taken
// by one thread of its own.
class QuitOnSignals {
public:
    explicit QuitOnSignals(std::function<void()> quit) {
        sigemptyset(&signals_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this, quit = std::move(quit)] {
            int received = 0;
            while (sigwait(&signals_, &received) == 0 && !done_) quit();
        });
    }
    ~QuitOnSignals() {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    sigset_t signals_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

AppPlatform livePlatform(std::shared_ptr<MainLoop> mainLoop) {
    auto folder = ResourceFolder::executableFolder();
    auto program = folder / "quorvel";
    // The NotesSim desktop session, when one runs for this home, plays the desktop.
    auto desktop = DesktopServices::connect(*mainLoop, std::string(IPC::bundleIdentifier));
    return {
        .ui = std::make_shared<UIApplication>(),
        .mainLoop = std::move(mainLoop),
        .defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile()),
        .permissions = desktop.permissions,
        .workspace = desktop.workspace,
        .pasteboard = std::make_shared<Pasteboard>(desktop.pasteboards),
        .loginItem = std::make_shared<AutostartLoginItem>(program),
        .editorLayer = std::make_shared<UnbuiltEditorLayer>(),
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

    auto platform = livePlatform(mainLoop);
    auto ui = platform.ui;
    ui->setActivationPolicy(UIApplication::ActivationPolicy::accessory);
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
