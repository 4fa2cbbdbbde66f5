#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// One element of a headless view tree. A window's content is a function that builds the tree from its
// state whenever it is drawn; tests find elements by title, press buttons, flip switches and dump the
// tree as text.
struct ViewNode {
    enum class Kind { vstack, hstack, scroll, text, label, image, button, toggle, spacer };

    Kind kind = Kind::text;
    std::string identifier;            // names a part of the tree for tests, as an accessibility identifier does
    std::string title;                 // the text, label, button title or switch label
    std::vector<std::string> styles;   // presentation words shown in the dump: "headline", "secondary", "green"
    std::string systemImage;           // for labels and images
    bool enabled = true;
    bool isOn = false;                 // switches
    bool isDefaultAction = false;      // the button the Return key presses
    std::function<void()> action;      // buttons
    std::function<void(bool)> onToggle;  // switches
    std::vector<ViewNode> children;    // stacks and scroll views
};

namespace View {

ViewNode vstack(std::vector<ViewNode> children);
ViewNode hstack(std::vector<ViewNode> children);
ViewNode scroll(ViewNode content);
ViewNode text(std::string text, std::vector<std::string> styles = {});
ViewNode label(std::string text, std::string systemImage, std::vector<std::string> styles = {});
ViewNode image(std::string systemImage, std::vector<std::string> styles = {});
ViewNode button(std::string title, std::function<void()> action);
ViewNode defaultButton(std::string title, std::function<void()> action);
ViewNode toggle(std::string title, bool isOn, std::function<void(bool)> onToggle);
ViewNode spacer();

// The node with that identifier set, so that a test can look inside one part of the tree.
ViewNode identified(std::string identifier, ViewNode node);
const ViewNode* findIdentified(const ViewNode& root, std::string_view identifier);

// The first element with that title, depth first; null when there is none.
const ViewNode* find(const ViewNode& root, std::string_view title);
// Every element of that kind, depth first.
std::vector<const ViewNode*> findAll(const ViewNode& root, ViewNode::Kind kind);
// Every text of the tree (texts, labels, button titles and switch labels), depth first.
std::vector<std::string> titles(const ViewNode& root);

// Presses the first enabled button with that title, as a click does. False when there is none.
bool press(const ViewNode& root, std::string_view title);
// Presses the default button, as the Return key does. False when there is none.
bool pressDefault(const ViewNode& root);
// Sets the first enabled switch with that label, as a click does when it changes it. False when there is none.
bool setToggle(const ViewNode& root, std::string_view title, bool isOn);

// One line per element, indented by depth: `button "完成" (default)`, `toggle [x] "开启编辑增强"`.
std::string dump(const ViewNode& root);

}  // namespace View

}  // namespace velloran
