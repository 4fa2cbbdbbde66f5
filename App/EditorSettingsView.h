#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/UI/ViewNode.h"

namespace velloran {

class EditorSettings;

// The settings window's editor tab: every control edits the editor settings at once, and the changes
// the running editor must see reload it. It holds no state but whether the slash-menu entries show.
class EditorSettingsView {
public:
    // Under the skills launcher's field: nothing opens on that shortcut yet, the field only stores it.
    static constexpr std::string_view skillsLauncherMissing =
        "这一版还没有 Skills 启动器：这个快捷键只保存下来，按下时不会打开任何东西。";
    // (feature id, label), in screen order.
    static const std::vector<std::pair<std::string, std::string>>& featureLabels();
    // (slash command id, label), in screen order.
    static const std::vector<std::pair<std::string, std::string>>& slashEntries();

    // `reload` does nothing when the application has no editor runtime.
    EditorSettingsView(EditorSettings& settings, std::function<void()> reload,
                       std::function<void()> clearAssistantHistory);

    ViewNode render();

    // The stored hidden-commands text with `id` shown or hidden: the ids sorted and joined by ",".
    static std::string hiddenCommandsWith(std::string_view hiddenCommands, const std::string& id, bool shown);

private:
    ViewNode slashEntryToggles();

    EditorSettings& settings_;
    std::function<void()> reload_;
    std::function<void()> clearAssistantHistory_;
    bool entriesOpen_ = false;
};

}  // namespace velloran
