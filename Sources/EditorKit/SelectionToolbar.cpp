/*
 * Measures the toolbar's buttons, draws them in a floating panel and turns clicks into
 * ToolbarAction values. Showing the toolbar rebuilds the button table from a fixed list of looks
 * and sizes the panel from it; the panel's content callback then reads that table together with
 * the open menu. A click on a style, the checklist or the link reports at once, while the
 * paragraph and skills buttons first build a menu whose rows report when picked.
 */
#include "EditorKit/SelectionToolbar.h"

#include <algorithm>
#include <array>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UI/TextMetrics.h"

namespace velloran {

namespace {

constexpr double toolbarCornerRadius = 8;
constexpr double toolbarButtonTop = 4;
constexpr double toolbarButtonHeight = 26;
constexpr double toolbarNarrowest = 28;
constexpr double toolbarSpacing = 2;
constexpr double toolbarLeading = 6;
constexpr double toolbarTrailing = 4;
// The accessory-bar bezel's space around its title.
constexpr double toolbarBezelPadding = 16;

// The fixed part of a button; `spaceBefore` widens the space in front of it by `gap`, which sets
// groups apart.
struct ToolbarButtonLook {
    std::string_view id;
    std::string_view title;
    ViewFont font;
    bool spaceBefore = false;
};

// The order here is the order from left to right. Each id is also what `clicked` compares against,
// so a new row needs a branch there or its clicks do nothing.
const std::array<ToolbarButtonLook, 8>& toolbarLooks() {
    static const std::array<ToolbarButtonLook, 8> all{{
        {"bold", "B", {.size = 13, .bold = true}},
        {"italic", "I", {.size = 13, .italic = true}},
        {"underline", "U", {.size = 13}},
        {"strike", "S", {.size = 13}},
        {"paragraph", "标题 ▾", {.size = 12}, true},
        {"checklist", "☐ 清单", {.size = 12}},
        {"link", "链接", {.size = 12}},
        {"skills", "Skills ▾", {.size = 12}, true},
    }};
    return all;
}

// The first text is the menu row's title, the second the command its action carries.
const std::array<std::pair<std::string_view, std::string_view>, 4>& paragraphStyles() {
    static const std::array<std::pair<std::string_view, std::string_view>, 4> all{{
        {"标题", "title"}, {"小标题", "heading"}, {"副标题", "subheading"}, {"正文", "body"}}};
    return all;
}

}  // namespace

SelectionToolbar::SelectionToolbar(PanelPlacement& placement)
    : placement_(placement), panel_(std::make_shared<PassivePanel>(UIRect{0, 0, 360, height}, PassivePanel::floatingStyle)) {
    placement_.add(panel_);
    // The width is read from the frame on each call, since the 360 given at construction is
    // replaced by one computed from the titles.
    panel_->setContent([this] { return content(panel_->frame().width); });
}

void SelectionToolbar::show(const SessionRect& near, const std::map<std::string, bool>& states,
                            PanelPlacement::Side side, std::vector<SessionRect> text) {
    buttons_.clear();
    order_.clear();
    openMenu_.reset();
    double x = toolbarLeading;
    for (const auto& look : toolbarLooks()) {
        if (look.spaceBefore) x += gap;
        Button button{std::string(look.id), std::string(look.title), look.font, {}, false};
        auto state = states.find(button.id);
        // A style missing from `states` counts as off, which also covers buttons that are no
        // toggles, such as the link.
        button.isOn = state != states.end() && state->second;
        // A title 10 wide would give 26 and is raised to 28; one 30 wide gives 46.
        double width = std::max(TextMetrics::width(look.title, look.font) + toolbarBezelPadding, toolbarNarrowest);
        button.frame = {x, toolbarButtonTop, width, toolbarButtonHeight};
        // The map sorts by id and would put "checklist" before "italic", so the drawing order is
        // kept apart.
        order_.push_back(button.id);
        buttons_.emplace(button.id, std::move(button));
        x += width + toolbarSpacing;
    }
    // `x` already holds the 2 of spacing after the last button, so the right margin is 2 + 4 = 6,
    // equal to the leading one.
    double width = x + toolbarTrailing;

    try {
        placement_.placeBeside(*panel_, {near, {width, height}, gap, side, std::move(text), false});
    } catch (const VelloranError&) {
        return;  // no screen: nothing to show it on
    }
    panel_->orderFront();
}

void SelectionToolbar::clicked(const std::string& id) {
    if (id == "bold" || id == "italic" || id == "underline" || id == "strike") {
        if (onAction) onAction(ToolbarAction::inlineStyle(id));
    } else if (id == "checklist") {
        if (onAction) onAction(ToolbarAction::checklist());
    } else if (id == "link") {
        if (onAction) onAction(ToolbarAction::link());
    } else if (id == "paragraph") {
        std::vector<MenuEntry> entries;
        for (const auto& [title, command] : paragraphStyles())
            entries.emplace_back(std::string(title), ToolbarAction::paragraph(std::string(command)));
        popUp(entries, id);
    } else if (id == "skills") {
        std::vector<MenuEntry> entries;
        for (const auto& skill : skills) {
            // Only the row's title includes the description; the action carries the bare name.
            auto title = skill.description.empty() ? skill.name : skill.name + " — " + skill.description;
            entries.emplace_back(std::move(title), ToolbarAction::skill(skill.name));
        }
        // Without skills the menu still opens, with one row that has no action and so can't be
        // picked.
        if (entries.empty()) entries.emplace_back(std::string(noSkills), std::nullopt);
        popUp(entries, id);
    }
}

void SelectionToolbar::popUp(const std::vector<MenuEntry>& entries, const std::string& buttonID) {
    auto menu = std::make_shared<UIMenu>();
    for (const auto& [title, action] : entries) {
        // A row without an action shows disabled.
        auto row = menu->add({.title = title, .enabled = action.has_value()});
        if (!action) continue;
        row->representedObject = *action;
        // The row owns this closure, so a strong pointer in it would be a cycle that keeps the row
        // alive for good.
        std::weak_ptr<UIMenuItem> weakRow = row;
        row->action = [this, weakRow] {
            if (auto picked = weakRow.lock()) menuPicked(*picked);
        };
    }
    // This replaces a menu that was open under another button; `content` attaches it to the button
    // whose id is stored beside it.
    openMenu_ = std::move(menu);
    openMenuButton_ = buttonID;
}

void SelectionToolbar::menuPicked(const UIMenuItem& item) {
    // The pointer form of any_cast gives null instead of throwing when the row holds no
    // ToolbarAction.
    const auto* action = std::any_cast<ToolbarAction>(&item.representedObject);
    if (!action) return;
    auto chosen = *action;  // the action may close the menu that holds the row
    // The menu is gone before the handler runs, so a handler that asks for `openMenu` finds none.
    openMenu_.reset();
    if (onAction) onAction(chosen);
}

ViewNode SelectionToolbar::content(double width) {
    std::vector<ViewNode> nodes;
    for (const auto& id : order_) {
        const auto& button = buttons_.at(id);
        auto node = View::button(button.title, [this, id] { clicked(id); });
        node.identifier = id;
        node.font = button.font;
        node.frame = button.frame;
        node.isOn = button.isOn;
        node.acceptsFirstClick = true;
        // These two titles are one letter each, so a run over the first UTF-16 unit draws the
        // whole title in the style it stands for.
        if (id == "underline" || id == "strike")
            node.runs.push_back({.range = {0_u16, 1_u16}, .strike = id == "strike", .underline = id == "underline"});
        if (openMenu_ && openMenuButton_ == id) node.menu = openMenu_;
        nodes.push_back(std::move(node));
    }
    auto view = View::view({0, 0, width, height}, std::move(nodes));
    PanelChrome::decorate(view, toolbarCornerRadius);
    return view;
}

}  // namespace velloran
