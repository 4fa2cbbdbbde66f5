#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EditorKit/PanelPlacement.h"
#include "EditorKit/PassivePanel.h"
#include "EditorKit/SelectionSkill.h"
#include "EditorKit/ToolbarAction.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/UI/UIMenu.h"

namespace velloran {

// The floating toolbar above a selection in a Notes body: the four inline styles, showing whether each
// covers the selection, a paragraph style menu, checklist, link and the skills menu. It only draws and
// reports: each click or menu choice becomes one ToolbarAction for `onAction`. Its panel never takes
// the keys, so the selection in Notes stays while the user clicks. Main thread only.
class SelectionToolbar {
public:
    static constexpr double height = 34;
    static constexpr double gap = 6;
    static constexpr std::string_view noSkills = "还没有可用的 Skill";

    // One drawn button; `isOn` for the toggles that show a style.
    struct Button {
        std::string id;
        std::string title;
        ViewFont font;
        UIRect frame;
        bool isOn = false;
    };

    explicit SelectionToolbar(PanelPlacement& placement);
    SelectionToolbar(const SelectionToolbar&) = delete;
    SelectionToolbar& operator=(const SelectionToolbar&) = delete;

    // Draws every button, on where `states` says so, and shows the panel just beside the selection
    // (accessibility coordinates), on the given side where the screen has room, else level with it where
    // that leaves `text` readable, the lines around it (PanelPlacement). Without a screen nothing shows.
    // Never fails.
    void show(const SessionRect& near, const std::map<std::string, bool>& states,
              PanelPlacement::Side side = PanelPlacement::Side::above, std::vector<SessionRect> text = {});

    std::function<void(const ToolbarAction&)> onAction;
    std::vector<SelectionSkill> skills;

    PassivePanel& panel() { return *panel_; }
    const PassivePanel& panel() const { return *panel_; }
    // The buttons of the last show, by id.
    const std::map<std::string, Button>& buttons() const { return buttons_; }
    // The menu popped up under a button, while it shows.
    const std::shared_ptr<UIMenu>& openMenu() const { return openMenu_; }

    // A click on the button of that id, as the panel's content makes it.
    void clicked(const std::string& id);

private:
    using MenuEntry = std::pair<std::string, std::optional<ToolbarAction>>;

    void popUp(const std::vector<MenuEntry>& entries, const std::string& buttonID);
    void menuPicked(const UIMenuItem& item);
    ViewNode content(double width);

    PanelPlacement& placement_;
    std::shared_ptr<PassivePanel> panel_;
    std::map<std::string, Button> buttons_;
    std::vector<std::string> order_;
    std::shared_ptr<UIMenu> openMenu_;
    std::string openMenuButton_;
};

}  // namespace velloran
