/*
 * Builds Notes' menu bar as accessibility nodes and answers reads and presses on them. The
 * constructor walks NotesMenus::bar() once and registers a node for each entry, even for items the
 * present system does not show. Whether an item is shown, is enabled or has its alternate title is
 * asked of Actions at the time of the read, so the tree is not rebuilt when that state changes. A
 * press through the interface and a press by title path both end in Node::performAction.
 */
#include "NotesSim/Editor/NotesMenuBar.h"

#include <algorithm>

namespace velloran {

// One element of the menu bar: the bar, a menu bar item, a menu, or a menu item.
class NotesMenuBar::Node : public AXNode {
public:
    Node(std::string role, std::string title, const NotesMenuItem* item, MenuLanguage language, const Actions& actions)
        : role_(std::move(role)), title_(std::move(title)), item_(item), language_(language), actions_(actions) {}

    // Gives the node its element in the tree; parent and children are answered through the
    // elements of these registrations.
    AccessibilityTree::Registration registration;
    AXElement parent;
    // Not owned: the nodes live in NotesMenuBar::nodes_.
    std::vector<Node*> children;

    AXResult<SessionValue> attribute(std::string_view name) override {
        if (name == "AXRole") return role_;
        if (name == "AXTitle") return title();
        if (name == "AXParent") return parent;
        if (name == "AXChildren") {
            SessionArray elements;
            for (const auto* child : children)
                if (child->shown()) elements.emplace_back(child->registration.element());
            return elements;
        }
        // The bar, its items and the menus have no item_ and count as enabled.
        if (name == "AXEnabled") return !item_ || actions_.enabled(item_->command);
        if (item_ && name == "AXMenuItemCmdChar") {
            return item_->keyCharacter ? std::string(1, static_cast<char>(item_->keyCharacter)) : std::string();
        }
        if (item_ && name == "AXMenuItemCmdModifiers") return item_->modifiers;
        return AXError::attributeUnsupported;
    }

    AXError performAction(std::string_view action) override {
        if (!item_ || action != "AXPress") return AXError::actionUnsupported;
        // A client may still hold the element of an item that AXChildren no longer lists, so the
        // press checks again.
        if (!shown()) return AXError::invalidUIElement;
        // NotesSim's guess: a pressed item runs before the press is answered.
        if (!actions_.enabled(item_->command) || actions_.refusesPresses()) return AXError::cannotComplete;
        actions_.perform(item_->command);
        return AXError::success;
    }

    bool press() { return performAction("AXPress") == AXError::success; }
    bool shown() const { return !item_ || actions_.shown(*item_); }
    std::string title() const {
        return item_ ? std::string(item_->title(language_, actions_.alternate(item_->command))) : title_;
    }
    const std::string& role() const { return role_; }

private:
    std::string role_;
    std::string title_;
    const NotesMenuItem* item_;
    MenuLanguage language_;
    // Refers to NotesMenuBar::actions_, which is declared before nodes_ and so outlives the nodes.
    const Actions& actions_;
};

NotesMenuBar::NotesMenuBar(AccessibilityTree& tree, AXElement application, MenuLanguage language, Actions actions)
    : actions_(std::move(actions)) {
    auto make = [&](std::string role, std::string_view title, const NotesMenuItem* item, Node* parent) {
        // The node is created on the heap first, so the address given to the tree stays the same
        // when nodes_ grows.
        nodes_.push_back(std::make_unique<Node>(std::move(role), std::string(title), item, language, actions_));
        Node* node = nodes_.back().get();
        node->registration = tree.add(application.pid, *node);
        node->parent = parent ? parent->registration.element() : application;
        if (parent) parent->children.push_back(node);
        return node;
    };
    Node* bar = make("AXMenuBar", "", nullptr, nullptr);
    for (const auto& menu : NotesMenus::bar()) {
        Node* barItem = make("AXMenuBarItem", menu.title(language), nullptr, bar);
        Node* list = make("AXMenu", menu.title(language), nullptr, barItem);
        for (const auto& item : menu.items) make("AXMenuItem", item.title(language), &item, list);
    }
}

// Defined here because Node is complete only in this file, and the unique_ptrs need the complete
// type to delete it.
NotesMenuBar::~NotesMenuBar() = default;

AXElement NotesMenuBar::element() const { return nodes_.front()->registration.element(); }

bool NotesMenuBar::press(const std::vector<std::string>& path) {
    Node* at = nodes_.front().get();
    for (const auto& title : path) {
        // Titles are matched as they are shown now: an item showing its alternate title is not
        // found under its usual one.
        auto found = std::find_if(at->children.begin(), at->children.end(),
                                  [&](Node* child) { return child->shown() && child->title() == title; });
        if (found == at->children.end()) return false;
        // A menu bar item opens its one menu.
        at = (*found)->role() == "AXMenuBarItem" ? (*found)->children.front() : *found;
    }
    // An empty path leaves the walk at the bar, which is no item to press.
    return at != nodes_.front().get() && at->press();
}

}  // namespace velloran
