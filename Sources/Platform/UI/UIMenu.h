#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

class UIMenu;

// One row of a headless menu.
struct UIMenuItem {
    std::string title;
    std::function<void()> action;  // none: the row does nothing
    std::string keyEquivalent;     // as shown beside the row, "⌘," or "⇧⌘Z"; empty for none
    bool hidden = false;
    bool enabled = true;
    bool checked = false;
    std::shared_ptr<UIMenu> submenu;
    // What the row stands for, for its owner to read when the row is chosen.
    std::any representedObject;
};

// A menu whose rows tests open, press and dump as the user would see them. Main thread only.
class UIMenu {
public:
    explicit UIMenu(std::string title = {}) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }

    // Appends a row; the returned row stays valid for the life of the menu.
    std::shared_ptr<UIMenuItem> add(UIMenuItem item);
    const std::vector<std::shared_ptr<UIMenuItem>>& items() const { return items_; }
    // The first row with that title; null when there is none.
    std::shared_ptr<UIMenuItem> item(std::string_view title) const;
    // The rows not hidden, in order.
    std::vector<std::shared_ptr<UIMenuItem>> visibleItems() const;

    // Called before the menu shows, as a menu delegate's menuWillOpen is.
    std::function<void(UIMenu&)> willOpen;

    // Opens the menu as a click on its owner does: the delegate runs first.
    void open();
    // Chooses a visible, enabled row with an action. False when there is none.
    bool press(std::string_view title);
    // Chooses the row with that key equivalent, looking through submenus too. False when there is none.
    bool performKeyEquivalent(std::string_view key);

    // One line per visible row: "[x]" for a check mark, "(disabled)", the key equivalent, submenus indented.
    std::string dump() const;

private:
    void dumpInto(std::string& out, int depth) const;

    std::string title_;
    std::vector<std::shared_ptr<UIMenuItem>> items_;
};

}  // namespace velloran
