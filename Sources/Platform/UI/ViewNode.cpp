/*
 * Builds view trees, searches them, acts on their elements and writes them out as text. The
 * builders fill in plain nodes. The search functions walk a tree depth first and hand back
 * pointers into it, so the tree must outlive them. Acting on an element runs the handler stored in
 * its node and leaves the node itself unchanged: the new state is seen only when the owner builds
 * another tree. Dumping walks the same order and writes one line per element, plus one for each
 * row of a popped-up menu.
 */
#include "Platform/UI/ViewNode.h"

#include <algorithm>
#include <utility>

namespace velloran {

std::string_view toString(ViewNode::Kind kind) {
    switch (kind) {
        case ViewNode::Kind::vstack: return "vstack";
        case ViewNode::Kind::hstack: return "hstack";
        case ViewNode::Kind::scroll: return "scroll";
        case ViewNode::Kind::view: return "view";
        case ViewNode::Kind::text: return "text";
        case ViewNode::Kind::label: return "label";
        case ViewNode::Kind::image: return "image";
        case ViewNode::Kind::button: return "button";
        case ViewNode::Kind::toggle: return "toggle";
        case ViewNode::Kind::spacer: return "spacer";
        case ViewNode::Kind::divider: return "divider";
        case ViewNode::Kind::textField: return "textField";
        case ViewNode::Kind::secureField: return "secureField";
        case ViewNode::Kind::picker: return "picker";
        case ViewNode::Kind::tabs: return "tabs";
        case ViewNode::Kind::disclosure: return "disclosure";
        case ViewNode::Kind::webView: return "webView";
    }
    // Reached only by a value outside the enum, since every kind has its case above.
    return "view";
}

}  // namespace velloran

namespace velloran::View {

namespace {

ViewNode node(ViewNode::Kind kind, std::string title = {}, std::vector<std::string> styles = {}) {
    ViewNode result;
    result.kind = kind;
    result.title = std::move(title);
    result.styles = std::move(styles);
    return result;
}

// Tests a node before its children and stops at the first match, so a parent wins over its
// descendants and an earlier sibling's subtree over a later one.
const ViewNode* findFirst(const ViewNode& root, const std::function<bool(const ViewNode&)>& matches) {
    if (matches(root)) return &root;
    for (const auto& child : root.children)
        if (const auto* found = findFirst(child, matches)) return found;
    return nullptr;
}

// Visits in the same order as findFirst but without stopping; the numbering of flatten comes from
// this order.
void collect(const ViewNode& root, const std::function<void(const ViewNode&)>& visit) {
    visit(root);
    for (const auto& child : root.children) collect(child, visit);
}

// The kinds whose title is dumped and can be found by find and titles. A title set on another
// kind, such as a tab view or a stack, is ignored there.
bool hasTitle(ViewNode::Kind kind) {
    return kind == ViewNode::Kind::text || kind == ViewNode::Kind::label || kind == ViewNode::Kind::button ||
           kind == ViewNode::Kind::toggle || kind == ViewNode::Kind::textField ||
           kind == ViewNode::Kind::secureField || kind == ViewNode::Kind::picker ||
           kind == ViewNode::Kind::disclosure;
}

bool isChooser(ViewNode::Kind kind) { return kind == ViewNode::Kind::picker || kind == ViewNode::Kind::tabs; }

// One dot per code point: UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" as
// the bytes C3 A9 gives one dot, while a letter followed by a separate combining accent gives two.
std::string dots(std::string_view text) {
    std::string out;
    for (char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) out += "•";
    return out;
}

void dumpFormInto(const ViewNode& node, std::string& out) {
    if (node.kind == ViewNode::Kind::textField) out += " = \"" + node.text + "\"";
    if (node.kind == ViewNode::Kind::secureField) out += " = \"" + dots(node.text) + "\"";
    if (isChooser(node.kind)) {
        if (node.kind == ViewNode::Kind::picker && node.pickerStyle == ViewNode::PickerStyle::segmented)
            out += " (segmented)";
        // The selection is written as its value but the choices as their titles, so the two need
        // not look alike even when they name the same choice.
        out += " = \"" + node.selection + "\" [";
        for (size_t i = 0; i < node.choices.size(); ++i) out += (i ? "|" : "") + node.choices[i].title;
        out += "]";
    }
    // Only the size is written, which keeps a whole document out of the one line the node gets.
    if (node.kind == ViewNode::Kind::webView) out += " (" + std::to_string(node.html.size()) + " bytes)";
}

// The order of the parts is fixed, and text compared with a dump depends on it. A default button
// "OK" that is on, at depth 1, gives two spaces and then `button [on] "OK" (default)`.
void dumpInto(const ViewNode& node, int depth, std::string& out) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += toString(node.kind);
    if (!node.identifier.empty()) out += " #" + node.identifier;
    if (node.kind == ViewNode::Kind::toggle) out += node.isOn ? " [x]" : " [ ]";
    if (node.kind == ViewNode::Kind::button && node.isOn) out += " [on]";
    if (node.kind == ViewNode::Kind::disclosure) out += node.isExpanded ? " [-]" : " [+]";
    if (hasTitle(node.kind)) out += " \"" + node.title + "\"";
    dumpFormInto(node, out);
    if (!node.systemImage.empty()) out += " image=" + node.systemImage;
    if (!node.styles.empty()) {
        out += " [";
        for (size_t i = 0; i < node.styles.size(); ++i) out += (i ? ", " : "") + node.styles[i];
        out += "]";
    }
    if (node.isDefaultAction) out += " (default)";
    if (!node.enabled) out += " (disabled)";
    out += "\n";
    if (node.menu) {
        std::string rows = node.menu->dump();
        // Splits the menu's own dump into lines so that each row gets this node's child indent and
        // the word "menu". For "A\nB" the rows start at 0 and 2; the second finds no newline, ends
        // at 3 and moves start to 4, which ends the loop. A trailing newline adds no empty row.
        for (size_t start = 0; start < rows.size();) {
            size_t end = rows.find('\n', start);
            if (end == std::string::npos) end = rows.size();
            out.append(static_cast<size_t>(depth + 1) * 2, ' ');
            out += "menu " + rows.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    for (const auto& child : node.children) dumpInto(child, depth + 1, out);
}

}  // namespace

ViewNode vstack(std::vector<ViewNode> children) {
    auto result = node(ViewNode::Kind::vstack);
    result.children = std::move(children);
    return result;
}

ViewNode hstack(std::vector<ViewNode> children) {
    auto result = node(ViewNode::Kind::hstack);
    result.children = std::move(children);
    return result;
}

ViewNode scroll(ViewNode content) {
    auto result = node(ViewNode::Kind::scroll);
    result.children.push_back(std::move(content));
    return result;
}

ViewNode text(std::string text, std::vector<std::string> styles) {
    return node(ViewNode::Kind::text, std::move(text), std::move(styles));
}

ViewNode label(std::string text, std::string systemImage, std::vector<std::string> styles) {
    auto result = node(ViewNode::Kind::label, std::move(text), std::move(styles));
    result.systemImage = std::move(systemImage);
    return result;
}

ViewNode image(std::string systemImage, std::vector<std::string> styles) {
    auto result = node(ViewNode::Kind::image, {}, std::move(styles));
    result.systemImage = std::move(systemImage);
    return result;
}

ViewNode button(std::string title, std::function<void()> action) {
    auto result = node(ViewNode::Kind::button, std::move(title));
    result.action = std::move(action);
    return result;
}

ViewNode defaultButton(std::string title, std::function<void()> action) {
    auto result = button(std::move(title), std::move(action));
    result.isDefaultAction = true;
    return result;
}

ViewNode toggle(std::string title, bool isOn, std::function<void(bool)> onToggle) {
    auto result = node(ViewNode::Kind::toggle, std::move(title));
    result.isOn = isOn;
    result.onToggle = std::move(onToggle);
    return result;
}

ViewNode spacer() { return node(ViewNode::Kind::spacer); }

ViewNode divider() { return node(ViewNode::Kind::divider); }

ViewNode textField(std::string label, std::string text, std::function<void(const std::string&)> onChange) {
    auto result = node(ViewNode::Kind::textField, std::move(label));
    result.text = std::move(text);
    result.onTextChange = std::move(onChange);
    return result;
}

// Differs from a text field only in its kind, and the kind is what makes the dump write dots in
// place of the text.
ViewNode secureField(std::string label, std::string text, std::function<void(const std::string&)> onChange) {
    auto result = textField(std::move(label), std::move(text), std::move(onChange));
    result.kind = ViewNode::Kind::secureField;
    return result;
}

// The selection is not checked against the choices; a value that none of them has is kept and
// dumped as it is.
ViewNode picker(std::string label, std::vector<ViewChoice> choices, std::string selection,
                std::function<void(const std::string&)> onSelect, ViewNode::PickerStyle style) {
    auto result = node(ViewNode::Kind::picker, std::move(label));
    result.choices = std::move(choices);
    result.selection = std::move(selection);
    result.onSelect = std::move(onSelect);
    result.pickerStyle = style;
    return result;
}

ViewNode tabs(std::vector<ViewChoice> tabs, std::string selection, std::function<void(const std::string&)> onSelect,
              ViewNode content) {
    auto result = node(ViewNode::Kind::tabs);
    result.choices = std::move(tabs);
    result.selection = std::move(selection);
    result.onSelect = std::move(onSelect);
    // Only the content passed in becomes a child, so searches and dumps can't reach what the other
    // tabs would show.
    result.children.push_back(std::move(content));
    return result;
}

ViewNode disclosure(std::string title, bool isExpanded, std::function<void(bool)> onExpand,
                    std::vector<ViewNode> children) {
    auto result = node(ViewNode::Kind::disclosure, std::move(title));
    result.isExpanded = isExpanded;
    result.onExpand = std::move(onExpand);
    // Children of a closed group are dropped here, so finding one takes opening the group and
    // building the tree again.
    if (isExpanded) result.children = std::move(children);
    return result;
}

ViewNode webView(std::string html, UIRect frame) {
    auto result = node(ViewNode::Kind::webView);
    result.html = std::move(html);
    result.frame = frame;
    return result;
}

ViewNode view(UIRect frame, std::vector<ViewNode> children) {
    auto result = node(ViewNode::Kind::view);
    result.frame = frame;
    result.children = std::move(children);
    return result;
}

ViewNode identified(std::string identifier, ViewNode node) {
    node.identifier = std::move(identifier);
    return node;
}

// An empty identifier matches the first node that has none, often the root itself.
const ViewNode* findIdentified(const ViewNode& root, std::string_view identifier) {
    return findFirst(root, [&](const ViewNode& n) { return n.identifier == identifier; });
}

// Disabled elements are found too, unlike in press and the other functions that act by title.
const ViewNode* find(const ViewNode& root, std::string_view title) {
    return findFirst(root, [&](const ViewNode& n) { return hasTitle(n.kind) && n.title == title; });
}

std::vector<const ViewNode*> findAll(const ViewNode& root, ViewNode::Kind kind) {
    std::vector<const ViewNode*> found;
    collect(root, [&](const ViewNode& n) {
        if (n.kind == kind) found.push_back(&n);
    });
    return found;
}

std::vector<std::string> titles(const ViewNode& root) {
    std::vector<std::string> found;
    collect(root, [&](const ViewNode& n) {
        if (hasTitle(n.kind)) found.push_back(n.title);
    });
    return found;
}

// Being enabled is part of the match, so with a disabled "Save" before an enabled one the second
// is pressed. An enabled match without an action ends the search with false; later buttons of that
// title are not tried.
bool press(const ViewNode& root, std::string_view title) {
    const auto* button = findFirst(root, [&](const ViewNode& n) {
        return n.kind == ViewNode::Kind::button && n.enabled && n.title == title;
    });
    if (!button || !button->action) return false;
    button->action();
    return true;
}

// With several enabled default buttons, the first in depth-first order is pressed.
bool pressDefault(const ViewNode& root) {
    const auto* button = findFirst(root, [](const ViewNode& n) {
        return n.kind == ViewNode::Kind::button && n.enabled && n.isDefaultAction;
    });
    if (!button || !button->action) return false;
    button->action();
    return true;
}

bool setToggle(const ViewNode& root, std::string_view title, bool isOn) {
    const auto* toggle = findFirst(root, [&](const ViewNode& n) {
        return n.kind == ViewNode::Kind::toggle && n.enabled && n.title == title;
    });
    if (!toggle) return false;
    // The handler runs only on a change: setting a switch that is already on to on calls nothing
    // and still returns true, as the wanted state holds.
    if (toggle->isOn != isOn && toggle->onToggle) toggle->onToggle(isOn);
    return true;
}

bool isTextField(const ViewNode& node) {
    return node.kind == ViewNode::Kind::textField || node.kind == ViewNode::Kind::secureField;
}

// The "#" keeps a field identified as "name" apart from one merely labelled "name". Fields without
// identifiers that share a label also share a key, so they can't be told apart by it.
std::string fieldKey(const ViewNode& node) { return node.identifier.empty() ? node.title : "#" + node.identifier; }

bool setText(const ViewNode& root, std::string_view label, std::string_view text) {
    const auto* field =
        findFirst(root, [&](const ViewNode& n) { return isTextField(n) && n.enabled && n.title == label; });
    if (!field) return false;
    // As with switches, text equal to the present one is not reported, yet the call succeeds.
    if (field->text != text && field->onTextChange) field->onTextChange(std::string(text));
    return true;
}

bool select(const ViewNode& root, std::string_view label, std::string_view value) {
    const auto* chooser =
        findFirst(root, [&](const ViewNode& n) { return isChooser(n.kind) && n.enabled && n.title == label; });
    // Leaves it to click to check that the value is offered and to report it.
    return chooser && click(*chooser, value);
}

bool setExpanded(const ViewNode& root, std::string_view title, bool isExpanded) {
    const auto* group = findFirst(root, [&](const ViewNode& n) {
        return n.kind == ViewNode::Kind::disclosure && n.enabled && n.title == title;
    });
    if (!group) return false;
    if (group->isExpanded != isExpanded && group->onExpand) group->onExpand(isExpanded);
    return true;
}

// An element's index is its place in the depth-first walk: a stack holding a row with one button,
// then a text, gives stack 0, row 1, button 2, text 3. An index holds only for a tree of the same
// shape.
std::vector<const ViewNode*> flatten(const ViewNode& root) {
    std::vector<const ViewNode*> all;
    collect(root, [&](const ViewNode& n) { all.push_back(&n); });
    return all;
}

// Only pickers and tab views use `value`; for other kinds it is ignored. Text fields and plain
// elements give false, and so do switches, buttons and groups without a handler.
bool click(const ViewNode& node, std::optional<std::string_view> value) {
    if (!node.enabled) return false;
    if (isChooser(node.kind)) {
        bool offered = value && std::any_of(node.choices.begin(), node.choices.end(),
                                            [&](const ViewChoice& choice) { return choice.value == *value; });
        // A missing value and one that is not among the choices are both refused before any
        // handler runs.
        if (!offered) return false;
        // Choosing the value already selected counts as a click that worked, but the owner is not
        // told again.
        if (*value != node.selection && node.onSelect) node.onSelect(std::string(*value));
        return true;
    }
    if (node.kind == ViewNode::Kind::disclosure && node.onExpand) {
        // The opposite of the state in this tree is reported, so clicking twice on the same old
        // tree asks for the same state both times.
        node.onExpand(!node.isExpanded);
        return true;
    }
    if (node.kind == ViewNode::Kind::button && node.action) {
        node.action();
        return true;
    }
    if (node.kind == ViewNode::Kind::toggle && node.onToggle) {
        node.onToggle(!node.isOn);
        return true;
    }
    return false;
}

bool pick(const ViewNode& node, size_t row) {
    if (!node.menu) return false;
    auto rows = node.menu->visibleItems();
    // The bounds test has to come first, since the other two index into the rows. `row` counts
    // visible items only, so a hidden item earlier in the menu takes no number.
    if (row >= rows.size() || !rows[row]->enabled || !rows[row]->action) return false;
    auto action = rows[row]->action;  // the action may rebuild the node and its menu
    action();
    return true;
}

std::string dump(const ViewNode& root) {
    std::string out;
    dumpInto(root, 0, out);
    return out;
}

}  // namespace velloran::View
