#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "App/EditorLayer.h"
#include "App/EditorSettingsView.h"
#include "App/ModelSettingsSection.h"
#include "Platform/Pasteboard.h"
#include "Platform/UserDefaults.h"

namespace velloran {

class AppModel;
class TaskRuntime;

// The settings window's content: the tabs "通用", "模型" and "编辑增强", the selected one kept in the
// model so that it survives closing the window. The model tab reads its providers again whenever it
// comes into view. Main thread only.
class SettingsView {
public:
    static constexpr std::string_view title = "Quorvel 设置";

    SettingsView(std::shared_ptr<AppModel> model, std::shared_ptr<UserDefaults> defaults, SettingsActions actions,
                 TaskRuntime& tasks, std::shared_ptr<Pasteboard> pasteboard);

    ViewNode render();
    // The window opened: the tab in view counts as shown anew.
    void opened() { shownTab_.clear(); }

    // What the settings file holds outside the editor's keys (EditorSettings::unreadValues() tells those)
    // that is not taken as written, a sentence each: a key it does not know, a value of another kind,
    // whose reader takes the default.
    static std::vector<std::string> unreadValues(const UserDefaults& defaults);

private:
    ViewNode generalTab();
    void setReadOnly(bool on);
    // A failure to store the switch is shown under it until the next try.
    void setAutomaticChecks(bool on);

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<UserDefaults> defaults_;
    SettingsActions actions_;
    EditorSettingsView editorTab_;
    ModelSettingsSection modelTab_;
    std::string shownTab_;
    std::string unsavedChecks_;
};

}  // namespace velloran
