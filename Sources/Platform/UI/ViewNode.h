#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/UTF16Range.h"
#include "Platform/UI/UIMenu.h"
#include "Platform/UI/UIGeometry.h"

namespace velloran {

// The font a text is drawn in; an empty family is the system font.
struct ViewFont {
    std::string family;
    double size = 13;
    bool bold = false;
    bool italic = false;
    bool operator==(const ViewFont&) const = default;
};

// Attributes over a part of a text's title, counted in UTF-16 units; a link is clicked through the
// node's link handler.
struct ViewRun {
    UTF16Range range;
    bool bold = false;
    std::string foreground;
    std::string link;
    bool strike = false;     // a single line through the text
    std::string background;
    bool underline = false;
    double size = 0;  // points; 0: the node's own font size
    bool operator==(const ViewRun&) const = default;
};

// One choice of a picker or a tab view: what it shows and the value it stands for.
struct ViewChoice {
    std::string title;
    std::string value;
    bool operator==(const ViewChoice&) const = default;
};

// What a text field is asked to do by a key that edits no text, as the platform's command selectors
// name them.
enum class TextCommand { moveUp, moveDown, insertNewline, insertLineBreak, cancelOperation };

// One element of a headless view tree. A window's content is a function that builds the tree from its
// state whenever it is drawn; tests find elements by title, press buttons, flip switches and dump the
// tree as text.
struct ViewNode {
    enum class Kind {
        vstack, hstack, scroll, view, text, label, image, button, toggle, spacer,
        divider, textField, secureField, picker, tabs, disclosure, webView
    };
    enum class PickerStyle { menu, segmented };

    Kind kind = Kind::text;
    std::string identifier;            // names a part of the tree for tests, as an accessibility identifier does
    std::string title;                 // the text, label, button title or switch label
    std::vector<std::string> styles;   // presentation words shown in the dump: "headline", "secondary", "green"
    std::string systemImage;           // for labels and images
    bool enabled = true;
    bool isOn = false;                 // switches, and buttons that stay pressed while on
    bool isDefaultAction = false;      // the button the Return key presses
    std::function<void()> action;      // buttons
    std::function<void(bool)> onToggle;  // switches
    std::vector<ViewNode> children;    // stacks, scroll views and plain views

    // How a drawn window shows the node; a headless test needs none of it.
    std::optional<UIRect> frame;       // within the parent; none: laid out by its stack
    std::optional<ViewFont> font;
    std::string foreground;            // colours as "#rrggbb" or "#rrggbbaa"; empty: the platform's default
    std::string background;
    std::string material;              // a blurred background: "popover"; empty for none
    double cornerRadius = 0;           // clips the content too
    std::vector<ViewRun> runs;         // texts
    std::function<void(const std::string&)> onLink;
    bool acceptsFirstClick = false;    // a click into an inactive window acts at once
    int64_t tag = 0;                   // tells its owner which row or item was clicked
    // A menu popped up under the node, its rows chosen by their place among the visible ones.
    std::shared_ptr<UIMenu> menu;

    // Form controls. A text or secure field shows `text` under the label `title` and reports every
    // edit; pickers and tab views show `choices` with `selection` chosen; a disclosure group shows its
    // children only while expanded; a web view draws `html`.
    std::string text;
    std::function<void(const std::string&)> onTextChange;
    // A command key in a focused text field; true when the owner took it, false for the default.
    std::function<bool(TextCommand)> onCommand;
    std::vector<ViewChoice> choices;
    std::string selection;
    std::function<void(const std::string&)> onSelect;
    PickerStyle pickerStyle = PickerStyle::menu;
    bool isExpanded = false;
    std::function<void(bool)> onExpand;
    std::string html;
};

// "vstack", "button": how the dump and a drawn window name the kind.
std::string_view toString(ViewNode::Kind kind);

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
// A plain view of that frame, its children at their own frames.
ViewNode view(UIRect frame, std::vector<ViewNode> children);

ViewNode divider();
// Fields store what is typed as it is typed: `onChange` gets the whole text after every edit.
ViewNode textField(std::string label, std::string text, std::function<void(const std::string&)> onChange);
// Its text is never shown, dumped nor presented in clear.
ViewNode secureField(std::string label, std::string text, std::function<void(const std::string&)> onChange);
ViewNode picker(std::string label, std::vector<ViewChoice> choices, std::string selection,
                std::function<void(const std::string&)> onSelect,
                ViewNode::PickerStyle style = ViewNode::PickerStyle::menu);
// The tab bar over the selected tab's content; choosing a tab reports its value.
ViewNode tabs(std::vector<ViewChoice> tabs, std::string selection, std::function<void(const std::string&)> onSelect,
              ViewNode content);
// The children are kept only while expanded, as only then are they drawn.
ViewNode disclosure(std::string title, bool isExpanded, std::function<void(bool)> onExpand,
                    std::vector<ViewNode> children);
// An HTML document drawn without scripts and without network access.
ViewNode webView(std::string html, UIRect frame);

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

// Replaces the text of the first enabled text or secure field with that label, as typing does. False
// when there is none.
bool setText(const ViewNode& root, std::string_view label, std::string_view text);
// Chooses a value in the first enabled picker or tab view with that label (a tab view has none: "").
// False when there is none or it offers no such value.
bool select(const ViewNode& root, std::string_view label, std::string_view value);
// Opens or closes the first enabled disclosure group with that title. False when there is none.
bool setExpanded(const ViewNode& root, std::string_view title, bool isExpanded);
// How a field is known across redraws: its identifier, else its label.
std::string fieldKey(const ViewNode& node);
bool isTextField(const ViewNode& node);

// Every element, depth first, the root first: the numbering a drawn window's clicks refer to.
std::vector<const ViewNode*> flatten(const ViewNode& root);
// Acts on one element as a click does: a button's action, a switch flipped, a disclosure group opened
// or closed, the value of a picker or tab view chosen. False when it does nothing.
bool click(const ViewNode& node, std::optional<std::string_view> value = std::nullopt);
// Chooses a row of the node's popped-up menu by its place among the visible rows, as a click on it
// does. False when the node has no menu, or the row is disabled or does nothing.
bool pick(const ViewNode& node, size_t row);

// One line per element, indented by depth: `button "完成" (default)`, `toggle [x] "开启编辑增强"`,
// `textField "名称" = "DeepSeek"`, `picker "服务商" = "openai" [OpenAI 兼容|Anthropic]`; a secure
// field shows a dot per character.
std::string dump(const ViewNode& root);

}  // namespace View

}  // namespace velloran
