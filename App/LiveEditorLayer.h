#pragma once

#include <memory>

#include "App/EditorLayer.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

// The editor layer over a desktop session: the editor runtime inside the session's Notes, the editor
// write bridge into it, the settings and publish windows. It stands while a session serves it; the
// windows, which outlive any one session, reach the pasteboards and the workspace the application
// has at the time. Main thread only.
class LiveEditorLayer : public EditorLayer {
public:
    LiveEditorLayer(std::shared_ptr<UIApplication> ui, MainLoop& mainLoop, std::shared_ptr<Pasteboards> pasteboards,
                    std::shared_ptr<Workspace> workspace)
        : ui_(std::move(ui)), pasteboards_(std::move(pasteboards)), workspace_(std::move(workspace)), tasks_(mainLoop) {}

    // The session the next start() builds the editor in; unserved services: none.
    void use(DesktopServices session) { session_ = std::move(session); }

    bool isAvailable() const override { return session_.connection != nullptr; }
    bool awaitsSession() const override { return !isAvailable(); }
    std::optional<EditorParts> start(EditorLaunch launch) override;
    std::optional<WindowContent> settingsView(std::shared_ptr<AppModel> model, std::shared_ptr<UserDefaults> defaults,
                                              SettingsActions actions) override;
    // The window is kept for the life of the process, so its view lives as long.
    std::optional<WindowContent> publishView(std::shared_ptr<NoteService> service,
                                             std::shared_ptr<UserDefaults> defaults) override;

private:
    DesktopServices session_;
    std::shared_ptr<UIApplication> ui_;
    std::shared_ptr<Pasteboards> pasteboards_;
    std::shared_ptr<Workspace> workspace_;
    // Where the editor's tasks run, for the life of the process.
    TaskRuntime tasks_;
};

}  // namespace velloran
