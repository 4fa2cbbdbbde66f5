#pragma once

#include <memory>

#include "App/EditorLayer.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

// The editor layer over a desktop session: the editor runtime inside the session's Notes. It has no
// editor write bridge and no publish window yet. Main thread only.
class LiveEditorLayer : public EditorLayer {
public:
    LiveEditorLayer(DesktopServices desktop, std::shared_ptr<UIApplication> ui, MainLoop& mainLoop)
        : desktop_(std::move(desktop)), ui_(std::move(ui)), tasks_(mainLoop) {}

    bool isBuilt() const override { return true; }
    std::optional<EditorParts> start(EditorLaunch launch) override;
    std::function<ViewNode()> settingsView(std::shared_ptr<AppModel> model, std::shared_ptr<UserDefaults> defaults,
                                           SettingsActions actions) override;
    std::function<ViewNode()> publishView(std::shared_ptr<NoteService>) override { return {}; }

private:
    DesktopServices desktop_;
    std::shared_ptr<UIApplication> ui_;
    // Where the editor's tasks run, for the life of the process.
    TaskRuntime tasks_;
};

}  // namespace velloran
