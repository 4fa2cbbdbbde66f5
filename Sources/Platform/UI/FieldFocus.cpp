/*
 * Routes keys and input method text to one text field of a view tree that may be a new one on each
 * call. The field is remembered by its key alone, and focusedNode() finds it again and syncs the
 * shared editor before an edit. The editor's outcome then goes through apply(), which reports new
 * text to the field's owner, offers it commands and falls back to default behaviour for those it
 * declines.
 */
#include "Platform/UI/FieldFocus.h"

#include <algorithm>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

std::vector<const ViewNode*> fields(const ViewNode& tree) {
    std::vector<const ViewNode*> found;
    for (const auto* node : View::flatten(tree))
        if (View::isTextField(*node) && node->enabled) found.push_back(node);
    return found;
}

}  // namespace

bool FieldFocus::focus(const ViewNode& tree, std::string_view fieldKey) {
    for (const auto* field : fields(tree)) {
        if (View::fieldKey(*field) != fieldKey) continue;
        // Focusing the field that already has the keys keeps its caret and marked text; another
        // field starts with the caret at its end.
        if (focused_ != fieldKey) editor_ = TextFieldEditor(field->text);
        focused_ = std::string(fieldKey);
        return true;
    }
    return false;
}

const ViewNode* FieldFocus::focusedNode(const ViewNode& tree) {
    if (!focused_) return nullptr;
    for (const auto* field : fields(tree)) {
        if (View::fieldKey(*field) != *focused_) continue;
        editor_.sync(field->text);
        return field;
    }
    focused_.reset();
    return nullptr;
}

void FieldFocus::apply(const ViewNode& tree, const ViewNode& field, const TextFieldEditor::Outcome& outcome) {
    // Only a real change is announced, so typing a character over an identical selected one does
    // not call the owner.
    if (outcome.text && *outcome.text != field.text && field.onTextChange) field.onTextChange(*outcome.text);
    if (!outcome.command) return;
    if (field.onCommand && field.onCommand(*outcome.command)) return;
    // ↑ and ↓ that the owner leaves move the caret by a line in a field that wraps.
    bool vertical = *outcome.command == TextCommand::moveUp || *outcome.command == TextCommand::moveDown;
    if (vertical && field.frame && std::ranges::find(field.styles, "wrapping") != field.styles.end()) {
        // Laid out from the editor's own text, so that the line starts and caret places count in
        // the same units as its selection.
        auto lines = TextMetrics::wrappedLineList(Unicode::toUTF16(editor_.text()), field.font.value_or(ViewFont{.size = 13}),
                                                  field.frame->width - TextMetrics::fieldInsetX);
        editor_.moveLine(*outcome.command == TextCommand::moveDown, outcome.extends, lines);
        return;
    }
    if (*outcome.command == TextCommand::insertNewline) View::pressDefault(tree);
    // The platform's field editor types ⌥↩ and ⌃↩ as a line break of the text.
    if (*outcome.command == TextCommand::insertLineBreak) apply(tree, field, editor_.insert(u"\n"));
}

void FieldFocus::moveFocus(const ViewNode& tree, bool backwards) {
    auto all = fields(tree);
    if (all.empty()) return;
    // The start when no field has the keys, or the focused one has gone: the first going forwards,
    // the last going backwards.
    size_t next = backwards ? all.size() - 1 : 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!focused_ || View::fieldKey(*all[i]) != *focused_) continue;
        // Adding the size before subtracting keeps the unsigned index from wrapping below zero: of
        // 3 fields, backwards from 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (i + all.size() - 1) % all.size() : (i + 1) % all.size();
    }
    focused_ = View::fieldKey(*all[next]);
    editor_ = TextFieldEditor(all[next]->text);
}

void FieldFocus::keyDown(const ViewNode& tree, uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                         const std::function<std::optional<std::string>()>& paste) {
    // Handled before the focused field is looked up, so Tab also gives the keys to a field when
    // none has them.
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

void FieldFocus::compose(const ViewNode& tree, const std::u16string& text, int64_t caret) {
    // A secure field takes no input method, as secure input turns it off.
    const auto* field = focusedNode(tree);
    // Marked text stays in the editor and is not reported to the owner here; commit() does that.
    if (field && field->kind == ViewNode::Kind::textField) editor_.compose(text, caret);
}

void FieldFocus::commit(const ViewNode& tree, const std::u16string& text) {
    if (const auto* field = focusedNode(tree)) apply(tree, *field, editor_.commit(text));
}

}  // namespace velloran
