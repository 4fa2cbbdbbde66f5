/*
 * Holds menu rows in order and finds one by title or key to run its action, or writes the rows out
 * as text. Pressing, key equivalents and dumping work on the rows as they stand; only opening runs
 * the delegate, so a menu that it fills must be opened first.
 */
#include "Platform/UI/UIMenu.h"

namespace velloran {

std::shared_ptr<UIMenuItem> UIMenu::add(UIMenuItem item) {
    items_.push_back(std::make_shared<UIMenuItem>(std::move(item)));
    return items_.back();
}

std::shared_ptr<UIMenuItem> UIMenu::item(std::string_view title) const {
    for (const auto& row : items_)
        if (row->title == title) return row;
    return nullptr;
}

std::vector<std::shared_ptr<UIMenuItem>> UIMenu::visibleItems() const {
    std::vector<std::shared_ptr<UIMenuItem>> visible;
    for (const auto& row : items_)
        if (!row->hidden) visible.push_back(row);
    return visible;
}

void UIMenu::open() {
    if (willOpen) willOpen(*this);
}

bool UIMenu::press(std::string_view title) {
    for (const auto& row : items_) {
        // A row that can't be chosen is passed over, so a later one with the same title still can
        // be.
        if (row->title != title || row->hidden || !row->enabled || !row->action) continue;
        auto action = row->action;  // the action may rebuild this menu
        action();
        return true;
    }
    return false;
}

bool UIMenu::performKeyEquivalent(std::string_view key) {
    for (const auto& row : items_) {
        if (row->submenu && row->submenu->performKeyEquivalent(key)) return true;
        if (row->keyEquivalent != key || row->hidden || !row->enabled || !row->action) continue;
        auto action = row->action;
        action();
        // Leaves at once, since the action may have changed the rows being walked.
        return true;
    }
    return false;
}

std::string UIMenu::dump() const {
    std::string out;
    dumpInto(out, 0);
    return out;
}

void UIMenu::dumpInto(std::string& out, int depth) const {
    for (const auto& row : items_) {
        if (row->hidden) continue;
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += row->checked ? "[x] " : "[ ] ";
        out += row->title;
        // A disabled row one level down reads "  [ ] Undo  ⌘Z (disabled)".
        if (!row->keyEquivalent.empty()) out += "  " + row->keyEquivalent;
        if (!row->enabled) out += " (disabled)";
        out += "\n";
        if (row->submenu) row->submenu->dumpInto(out, depth + 1);
    }
}

}  // namespace velloran
