#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "App/AppModel.h"
#include "App/AppPlatform.h"
#include "App/CurrentEditorWrites.h"
#include "App/DiagnosticsWindow.h"
#include "App/EditorLayer.h"
#include "EditorKit/EditorEnvironment.h"
#include "IPC/IPCServer.h"
#include "NoteKitCore/Update/UpdateCheckSchedule.h"
#include "Platform/ConcurrentQueue.h"
#include "Platform/InstanceLock.h"
#include "Platform/SerialQueue.h"
#include "Platform/Timer.h"

namespace velloran {

class OnboardingState;

// The application: its launch and shut-down, the status item and its menu, the menu's actions, the
// update checks and the onboarding and feedback windows. Everything here runs on the main thread;
// work that must not block it runs off it, side by side, and reports back on the main queue.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    explicit AppDelegate(AppPlatform platform);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The state database: VELLORAN_STATE when set and not empty, else "state.sqlite" in the support folder.
    static std::filesystem::path stateURL();
    // VELLORAN_BACKUP when set and not empty.
    static std::optional<std::filesystem::path> backupURL();

    void applicationDidFinishLaunching();
    // Quits: socket writes stop and are answered, then the editor's held keys go to Notes before
    // anything typed later; then applicationWillTerminate() and `exit`.
    void terminate(std::function<void()> exit);
    void applicationWillTerminate();
    // The desktop session came or went: the editor there is goes, and one is built again while the editor
    // layer stands.
    void editorLayerChanged();
    void installEditMenu();

    // Status item and menu.
    void installStatusItem();
    std::shared_ptr<UIMenu> makeMenu();
    void menuWillOpen(UIMenu& menu);
    void updateStatusTitle();
    void refreshStatus();
    void showBacklinkBadge(int count);
    void toggleReadOnly();
    void toggleEditor();
    void quit();

    // Menu actions.
    void openSettings();
    void openPublish();
    void installCLI();
    void copyMCP();
    void chooseDatabase();
    void requestAutomation();
    void openAccessibility();
    // Opens a privacy pane of the system settings; says so when there is none to open.
    void openSettingsPane(const std::string& url);
    void relaunch();
    void toggleLoginItem();
    void rebuildIndex();

    // Update notice.
    void startUpdateChecks();
    void checkForUpdate();
    void openUpdatePage();

    void openOnboarding();
    void openDiagnostics();
    void collectDiagnostics();
    void saveDiagnostics();

    const std::shared_ptr<AppModel>& model() const { return model_; }
    bool isServing() const { return server_ != nullptr; }
    const std::shared_ptr<UIStatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<CurrentEditorWrites>& editorWrites() const { return editorWrites_; }
    const std::optional<UpdateOffer>& updateOffer() const { return updateOffer_; }
    bool isCheckingForUpdates() const { return updateNoticeTask_ != nullptr; }
    const std::shared_ptr<OnboardingState>& onboardingState() const { return onboardingState_; }
    DiagnosticsState& diagnostics() { return diagnostics_; }
    bool hasRefreshTimers() const { return refreshTimer_ && availabilityTimer_; }
    // The launch ended on an alert: the process ends with a failure status once it is answered.
    bool launchFailed() const { return launchFailed_; }

    // The running build: the bundle's build number read as a decimal integer, else 151.
    std::int64_t localBuild() const;

private:
    // Shows the sentence as the application's alert; `answered` runs once the user confirmed it.
    void alert(const std::string& sentence, std::function<void()> answered = nullptr);
    void launchIndexAndSkills();
    // Tells whoever started the program what it was given and could not take: a switch that is not "1",
    // a settings file it cannot read.
    void tellLaunchNotices();
    // Removes backup day folders older than 30 days, off the main thread.
    void pruneBackups();
    void refreshEditorAvailability();
    // The editor in the layer that stands now, its runtime started as its settings say.
    void buildEditor();
    void scheduleNextUpdateCheck(std::shared_ptr<UpdateCheckSchedule> schedule);
    void showUpdateOffer(std::optional<UpdateOffer> offer);
    void showUpdateRow();
    // A member as an action that does nothing once the delegate is gone.
    std::function<void()> action(void (AppDelegate::*member)());
    void replaceMenu();
    std::shared_ptr<UIWindow> keptWindow(std::shared_ptr<UIWindow>& slot, const std::string& title,
                                         UIWindow::Size size, UIWindow::Style style, std::function<ViewNode()> content);
    void show(UIWindow& window);

    AppPlatform platform_;
    // Set once this copy is the only one; a second copy starts and stops nothing.
    bool ownsInstance_ = false;
    bool terminated_ = false;
    bool launchFailed_ = false;
    std::optional<InstanceLock> instanceLock_;
    std::shared_ptr<AppModel> model_;
    std::unique_ptr<IPCServer> server_;
    std::shared_ptr<UIStatusItem> statusItem_;
    std::shared_ptr<UIMenuItem> statusMenuItem_;
    std::shared_ptr<UIMenuItem> editorStatusMenuItem_;
    std::shared_ptr<UIWindow> settingsWindow_;
    std::shared_ptr<UIWindow> publishWindow_;
    std::shared_ptr<UIWindow> onboardingWindow_;
    std::shared_ptr<UIWindow> diagnosticsWindow_;
    DiagnosticsState diagnostics_;
    std::unique_ptr<Timer> refreshTimer_;
    std::shared_ptr<CurrentEditorWrites> editorWrites_;
    // What each editor is built with; the Notes database is opened again for each.
    EditorLaunch editorLaunch_;
    std::shared_ptr<EditorEnvironment> editorEnvironment_;
    std::unique_ptr<Timer> availabilityTimer_;
    std::unique_ptr<Timer> updateNoticeTask_;
    std::shared_ptr<UIMenuItem> updateMenuItem_;
    std::optional<UpdateOffer> updateOffer_;
    std::shared_ptr<OnboardingState> onboardingState_;
    // The work that the launch and the menu start off the main thread (skills, pruning, rebuilds,
    // reports), none waiting for another; the update check waits for the network on a queue of its own.
    ConcurrentQueue backgroundWork_;
    SerialQueue updateQueue_{"com.velloran.update"};
};

}  // namespace velloran
