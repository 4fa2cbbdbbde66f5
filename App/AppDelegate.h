#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "App/AppModel.h"
#include "App/AppPlatform.h"
#include "App/CurrentEditorWrites.h"
#include "App/EditorLayer.h"
#include "App/QuitSequence.h"
#include "EditorKit/EditorEnvironment.h"
#include "IPC/IPCServer.h"
#include "NoteKitCore/Update/UpdateCheckSchedule.h"
#include "Platform/ConcurrentQueue.h"
#include "Platform/Date.h"
#include "Platform/InstanceLock.h"
#include "Platform/SerialQueue.h"
#include "Platform/Timer.h"

namespace velloran {

class DiagnosticsWindow;
class KeptWindow;
class OnboardingWindow;

// The application: its launch and shut-down, the status item and its menu, the menu's actions and the
// update checks; it owns the windows (settings, publish, onboarding, feedback), each an object of its
// own, and what they all use. Everything here runs on the main thread; work that must not block it runs
// off it, side by side, and reports back on the main queue.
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
    // Quits as QuitSequence says, then calls `exit`; `way`: how the quit came ("menu", "signal"). Once the
    // quit has begun, later calls do nothing.
    void terminate(std::function<void()> exit, std::string_view way = "menu");
    // The quit's steps at once, for a main loop stopped before the application could quit by itself (a
    // signal during the launch): there is no editor to wait for.
    void applicationWillTerminate();
    // The desktop session came or went: the editor there is goes, and one is built again while the editor
    // layer stands.
    void editorLayerChanged();
    // The launch ended on an alert: the process ends with a failure status once it is answered.
    bool launchFailed() const { return launchFailed_; }
    // The quit did not wait for all the work in hand: a request stuck past the server's stop wait, or work
    // started off the main thread (a built-in skill written by script takes seconds), which is not drained.
    bool workOutlivedQuit() const { return workOutlivedQuit_; }

private:
    void installEditMenu();
    // The windows, over the model the launch made.
    void makeWindows();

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
    void replaceMenu();

    // Menu actions.
    void openSettings();
    void openPublish();
    void openOnboarding();
    void openDiagnostics();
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
    void scheduleNextUpdateCheck(std::shared_ptr<UpdateCheckSchedule> schedule);
    void checkForUpdate();
    void showUpdateOffer(std::optional<UpdateOffer> offer);
    void showUpdateRow();
    void openUpdatePage();

    // Shows the sentence as the application's alert; `answered` runs once the user confirmed it.
    void alert(const std::string& sentence, std::function<void()> answered = nullptr);
    // The first index synchronisation, when the Notes database is readable.
    void scheduleFirstIndexSync();
    // Skills read and installed, then the index kept in step with the Notes database, off the main thread.
    void launchSkills();
    // Tells whoever started the program what it was given and could not take: a switch that is not "1",
    // a settings file it cannot read.
    void tellLaunchNotices();
    // Removes backup day folders older than 30 days, off the main thread.
    void pruneBackups();
    // A failure that reached the failure boundary (no entry of Quorvel's handled it) is told to the user.
    void tellUnhandledFailures();
    void refreshEditorAvailability();
    // The settings file changed since the last look (edited by hand while the application runs): what it
    // holds takes effect as it would at a launch.
    void followSettingsFile();
    // The editor meant to run but refused at its start for want of Accessibility or Input Monitoring starts
    // once both are granted: nothing else tells it of the grant.
    void startEditorOnceGranted();
    // The editor in the layer that stands now, its runtime started as its settings say.
    void buildEditor();
    // The Notes database was replaced under the editor (a new library made at its path): the editor is
    // built again over the one that stands there now. Nothing while no file stands there.
    void followReplacedLibrary();
    // A member as an action that does nothing once the delegate is gone.
    std::function<void()> action(void (AppDelegate::*member)());

    // The quit's steps (QuitSequence), each to end by `by`: the editor (calls `over` once it is over),
    // the service, the child processes and the log archive; each says what it left undone.
    void quitEditor(Clock::TimePoint by, std::function<void(std::string)> over);
    std::string quitService(Clock::TimePoint by);
    std::string quitChildren(Clock::TimePoint by);
    std::string archiveLog();

    AppPlatform platform_;
    // When this copy started: its lines in the log are none older.
    const Date launched_ = Date::now();
    // Set once this copy is the only one; a second copy starts and stops nothing.
    bool ownsInstance_ = false;
    bool terminated_ = false;
    std::unique_ptr<QuitSequence> quit_;
    bool launchFailed_ = false;
    bool workOutlivedQuit_ = false;
    std::optional<InstanceLock> instanceLock_;
    std::shared_ptr<AppModel> model_;
    std::unique_ptr<IPCServer> server_;
    std::shared_ptr<UIStatusItem> statusItem_;
    std::shared_ptr<UIMenuItem> statusMenuItem_;
    std::shared_ptr<UIMenuItem> editorStatusMenuItem_;
    std::unique_ptr<KeptWindow> settingsWindow_;
    std::unique_ptr<KeptWindow> publishWindow_;
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
    std::unique_ptr<DiagnosticsWindow> diagnosticsWindow_;
    std::unique_ptr<Timer> refreshTimer_;
    std::shared_ptr<CurrentEditorWrites> editorWrites_;
    // What each editor is built with; the Notes database is opened again for each.
    EditorLaunch editorLaunch_;
    std::shared_ptr<EditorEnvironment> editorEnvironment_;
    std::unique_ptr<Timer> availabilityTimer_;
    // The settings file's values at the last look, and why it could not be read, as last told.
    nlohmann::json settingsSeen_;
    std::optional<std::string> settingsProblemTold_;
    std::unique_ptr<Timer> updateNoticeTask_;
    std::shared_ptr<UIMenuItem> updateMenuItem_;
    std::optional<UpdateOffer> updateOffer_;
    // The work that the launch and the menu start off the main thread (skills, pruning, rebuilds), none
    // waiting for another; the update check waits for the network on a queue of its own.
    ConcurrentQueue backgroundWork_;
    SerialQueue updateQueue_{"com.velloran.update"};
};

}  // namespace velloran
