#pragma once

#include <memory>
#include <string>

#include "App/EditorLayer.h"
#include "App/ReadOnlyFlag.h"
#include "EditorKit/EditorSettings.h"
#include "Platform/UI/ChangePublisher.h"

namespace velloran {

class NoteService;

// What the status menu and the windows show: the service, the read-only flag, the editor settings and
// runtime, and the published status line, read-only state and settings tab. Main thread only.
class AppModel {
public:
    static constexpr std::string_view checkingLine = "正在检查…";

    AppModel(std::shared_ptr<NoteService> service, std::shared_ptr<ReadOnlyFlag> flag,
             std::shared_ptr<EditorSettings> editorSettings);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    NoteService& service() const { return *service_; }
    const std::shared_ptr<NoteService>& sharedService() const { return service_; }
    ReadOnlyFlag& flag() const { return *flag_; }
    const std::shared_ptr<ReadOnlyFlag>& sharedFlag() const { return flag_; }
    EditorSettings& editorSettings() const { return *editorSettings_; }
    const std::shared_ptr<EditorSettings>& sharedEditorSettings() const { return editorSettings_; }
    // Absent until start-up creates one (only when the Notes database opens); never replaced.
    EditorControl* editor() const { return editor_.get(); }
    void setEditor(std::shared_ptr<EditorControl> editor) { editor_ = std::move(editor); }

    ChangePublisher& changes() { return changes_; }
    const std::string& statusLine() const { return statusLine_.get(); }
    void setStatusLine(std::string line) { statusLine_.set(std::move(line)); }
    bool readOnly() const { return readOnly_.get(); }
    // "general", "model" or "editor".
    const std::string& settingsTab() const { return settingsTab_.get(); }
    void setSettingsTab(std::string tab) { settingsTab_.set(std::move(tab)); }

    // Publishes the flag's value and "数据库可读，索引 12 条" (or "数据库不可读…") from the service.
    void refresh();

private:
    std::shared_ptr<NoteService> service_;
    std::shared_ptr<ReadOnlyFlag> flag_;
    std::shared_ptr<EditorSettings> editorSettings_;
    std::shared_ptr<EditorControl> editor_;
    ChangePublisher changes_;
    Published<std::string> statusLine_;
    Published<bool> readOnly_;
    Published<std::string> settingsTab_;
};

}  // namespace velloran
