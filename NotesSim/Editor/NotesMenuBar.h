#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NotesSim/Editor/NotesMenu.h"
#include "NotesSim/Session/AccessibilityTree.h"

namespace velloran {

// Notes' menu bar in the accessibility tree: the menu bar, its items, their menus and the menu items,
// which a press (through the interface or by the user) carries out.
class NotesMenuBar {
public:
    struct Actions {
        std::function<bool(NotesCommand)> enabled;
        std::function<void(NotesCommand)> perform;
        // Whether the item shows its alternate title.
        std::function<bool(NotesCommand)> alternate;
        // Whether a press on an item fails now (a fault switch).
        std::function<bool()> refusesPresses;
        // Whether the menu shows the item (on the system Notes runs on now).
        std::function<bool(const NotesMenuItem&)> shown;
    };

    NotesMenuBar(AccessibilityTree& tree, AXElement application, MenuLanguage language, Actions actions);
    ~NotesMenuBar();
    NotesMenuBar(const NotesMenuBar&) = delete;
    NotesMenuBar& operator=(const NotesMenuBar&) = delete;

    AXElement element() const;
    // The item at the end of a path of titles from the menu bar ("格式", "粗体"); false when there is
    // no such item or it is disabled.
    bool press(const std::vector<std::string>& path);

private:
    class Node;

    Actions actions_;
    std::vector<std::unique_ptr<Node>> nodes_;  // the bar first
};

}  // namespace velloran
