/*
 * Assembles the editor for a session and the contents of two windows. Starting builds the library,
 * then the runtime over it, then the write bridge, and returns the bridge beside a thin control
 * that forwards the shell's calls to the same runtime. The window contents are pairs of closures
 * that share one view, so the view lives as long as either closure does.
 */
#include "App/LiveEditorLayer.h"

#include "App/EditorWriteBridge.h"
#include "App/KeysDroppedAtQuit.h"
#include "App/PublishWindowView.h"
#include "App/ServiceAdapters.h"
#include "App/SettingsView.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Writing/ScriptWriter.h"

namespace velloran {

namespace {

// The shell's view of the runtime.
class RuntimeControl : public EditorControl {
public:
    explicit RuntimeControl(std::shared_ptr<EditorRuntime> runtime) : runtime_(std::move(runtime)) {}

    void reload() override { runtime_->reload(); }
    void stop() override { runtime_->stop(); }
    void quit(Clock::TimePoint by, std::function<void()> done) override {
        // Set before the quit begins, so that keys dropped in its course are already written to
        // disk for the next launch.
        runtime_->onKeysDroppedAtQuit = [](const HeldKeys::Dropped& dropped, const std::string& title) {
            KeysDroppedAtQuit::add({.note = dropped.note, .title = title, .count = dropped.count, .typed = dropped.typed});
        };
        runtime_->quit(by, std::move(done));
    }
    std::optional<std::string> writeBlock() const override { return runtime_->nativeWrites().writeBlock(); }
    bool monitoringActive() const override { return runtime_->monitoringActive(); }
    std::string status() const override { return runtime_->status(); }
    int64_t realKeystrokes() const override { return runtime_->keys().userInputSerial(); }

private:
    std::shared_ptr<EditorRuntime> runtime_;
};

}  // namespace

std::optional<EditorParts> LiveEditorLayer::start(EditorLaunch launch) {
    // Without a connected session there is nothing to build the editor in, and the caller gets no
    // parts.
    if (!isAvailable()) return std::nullopt;
    // A launch that names no backup folder falls back to the script writer's default one.
    auto library = std::make_shared<EditorLibrary>(launch.store, launch.backupRoot.value_or(ScriptWriter::defaultBackupRoot()),
                                                   true, launch.readOnly, session_.appleEvents,
                                                   tasks_.clock());
    auto runtime = std::make_shared<EditorRuntime>(launch.settings, std::move(library), launch.focusedNoteBox,
                                                   EditorRuntime::Surroundings{session_, launch.environment, *ui_, tasks_, launch.noIndex});
    // The skills, the navigator and the assistant all work over the one note service; a launch
    // without a service leaves these three unset here.
    if (launch.service) {
        runtime->toolbarRuntime().skillProvider = std::make_shared<ServiceSkillProvider>(launch.service);
        runtime->navigator = std::make_shared<ServiceNavigator>(launch.service);
        runtime->assistant().assistantBackend = std::make_shared<ServiceAssistant>(launch.service);
    }
    runtime->outliner().onBacklinkCount = std::move(launch.onBacklinkCount);
    // The bridge takes its own share of the runtime and must be made before the next line moves
    // the local pointer away; in the other order it would receive null.
    auto writes = std::make_shared<EditorWriteBridge>(runtime, tasks_);
    return EditorParts{std::make_shared<RuntimeControl>(std::move(runtime)), std::move(writes)};
}

std::optional<WindowContent> LiveEditorLayer::publishView(std::shared_ptr<NoteService> service,
                                                         std::shared_ptr<UserDefaults> defaults) {
    auto view = std::make_shared<PublishWindowView>(PublishWindowView::Surroundings{
        .service = std::move(service),
        .defaults = std::move(defaults),
        .pasteboard = std::make_shared<Pasteboard>(pasteboards_),
        .workspace = workspace_,
        .tasks = tasks_,
    });
    // The first closure draws the view at every look, the second runs at every opening of the
    // window.
    return WindowContent{[view] { return view->body(); }, [view] { view->appear(); }};
}

std::optional<WindowContent> LiveEditorLayer::settingsView(std::shared_ptr<AppModel> model,
                                                           std::shared_ptr<UserDefaults> defaults, SettingsActions actions) {
    auto view = std::make_shared<SettingsView>(std::move(model), std::move(defaults), std::move(actions), tasks_,
                                               std::make_shared<Pasteboard>(pasteboards_));
    // Same split as for the publish view: drawing and being told of an opening go to one shared
    // view.
    return WindowContent{[view] { return view->render(); }, [view] { view->opened(); }};
}

}  // namespace velloran
