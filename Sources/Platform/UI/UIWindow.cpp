#include "Platform/UI/UIWindow.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

UIWindow::UIWindow(std::string title, Size contentSize, Style style, std::function<ViewNode()> content)
    : title_(std::move(title)), contentSize_(contentSize), style_(style), content_(std::move(content)) {}

void UIWindow::makeKeyAndOrderFront() {
    if (!visible_) ++shown_;
    visible_ = true;
    key_ = true;
    ++orderedFront_;
}

void UIWindow::close() {
    if (!visible_) return;
    if (onClose) onClose();
    visible_ = false;
    key_ = false;
    focused_.reset();
}

bool UIWindow::press(std::string_view title) const {
    auto tree = render();
    return View::press(tree, title);
}

bool UIWindow::pressReturn() const {
    auto tree = render();
    return View::pressDefault(tree);
}

bool UIWindow::setToggle(std::string_view title, bool isOn) const {
    auto tree = render();
    return View::setToggle(tree, title, isOn);
}

std::string UIWindow::dump() const {
    return fmt::format("window \"{}\" {}x{}{}\n", title_, contentSize_.width, contentSize_.height,
                       visible_ ? "" : " (hidden)") +
           View::dump(render());
}

}  // namespace velloran

namespace velloran {

namespace {

std::vector<const ViewNode*> fields(const ViewNode& tree) {
    std::vector<const ViewNode*> found;
    for (const auto* node : View::flatten(tree))
        if (View::isTextField(*node) && node->enabled) found.push_back(node);
    return found;
}

}  // namespace

bool UIWindow::focus(std::string_view fieldKey) {
    auto tree = render();
    for (const auto* field : fields(tree)) {
        if (View::fieldKey(*field) != fieldKey) continue;
        if (focused_ != fieldKey) editor_ = TextFieldEditor(field->text);
        focused_ = std::string(fieldKey);
        return true;
    }
    return false;
}

const ViewNode* UIWindow::focusedNode(const ViewNode& tree) {
    if (!focused_) return nullptr;
    for (const auto* field : fields(tree)) {
        if (View::fieldKey(*field) != *focused_) continue;
        editor_.sync(field->text);
        return field;
    }
    focused_.reset();
    return nullptr;
}

void UIWindow::apply(const ViewNode& tree, const ViewNode& field, const TextFieldEditor::Outcome& outcome) {
    if (outcome.text && *outcome.text != field.text && field.onTextChange) field.onTextChange(*outcome.text);
    if (!outcome.command) return;
    if (field.onCommand && field.onCommand(*outcome.command)) return;
    if (*outcome.command == TextCommand::insertNewline) View::pressDefault(tree);
}

void UIWindow::moveFocus(const ViewNode& tree, bool backwards) {
    auto all = fields(tree);
    if (all.empty()) return;
    size_t next = backwards ? all.size() - 1 : 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!focused_ || View::fieldKey(*all[i]) != *focused_) continue;
        next = backwards ? (i + all.size() - 1) % all.size() : (i + 1) % all.size();
    }
    focused_ = View::fieldKey(*all[next]);
    editor_ = TextFieldEditor(all[next]->text);
}

void UIWindow::keyDown(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                       const std::function<std::optional<std::string>()>& paste) {
    auto tree = render();
    if (keyCode == USKeyboard::tab && characters.empty()) {
        moveFocus(tree, (flags & EventFlags::shift) != 0);
        return;
    }
    const auto* field = focusedNode(tree);
    if (!field) {
        if (keyCode == USKeyboard::returnKey || keyCode == USKeyboard::keypadEnter) View::pressDefault(tree);
        return;
    }
    apply(tree, *field, editor_.key(keyCode, flags, characters, paste));
}

void UIWindow::compose(const std::u16string& text, int64_t caret) {
    auto tree = render();
    // A secure field takes no input method, as secure input turns it off.
    const auto* field = focusedNode(tree);
    if (field && field->kind == ViewNode::Kind::textField) editor_.compose(text, caret);
}

void UIWindow::commit(const std::u16string& text) {
    auto tree = render();
    if (const auto* field = focusedNode(tree)) apply(tree, *field, editor_.commit(text));
}

bool UIWindow::type(std::string_view label, std::string_view text) {
    auto tree = render();
    auto all = fields(tree);
    auto field = std::find_if(all.begin(), all.end(), [&](const ViewNode* node) { return node->title == label; });
    if (field == all.end() || !focus(View::fieldKey(**field))) return false;
    keyDown(USKeyboard::rightArrow, EventFlags::command, u"");
    auto typed = Unicode::toUTF16(text);
    for (size_t at = 0; at < typed.size();) {
        size_t next = Unicode::nextCharacterBoundary(typed, at);
        keyDown(0, 0, typed.substr(at, next - at));
        at = next;
    }
    return true;
}

}  // namespace velloran
