/*
 * Edits a single field's text as UTF-16 units, with a selection, the anchor it extends from and an
 * optional marked range of an input method. key() turns a key press into an edit, a caret move or
 * a command; edits end in replace() and caret moves in moveTo(), which keep selection and anchor
 * together. Its outcome carries the whole new text after an edit, or a command that the editor
 * leaves to its caller. The caller syncs the editor with the field's text before passing on input.
 */
#include "Platform/UI/TextFieldEditor.h"

#include <algorithm>
#include <cmath>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

UTF16Offset length(const std::u16string& text) { return UTF16Offset(text.size()); }

}  // namespace

TextFieldEditor::TextFieldEditor(std::string text) : text_(Unicode::toUTF16(text)) {
    selection_ = {length(text_), 0_u16};
    anchor_ = selection_.location;
}

void TextFieldEditor::sync(const std::string& text) {
    // A composition exists only in text_ until it is committed, so taking the field's text now
    // would wipe it out.
    if (marked_) return;
    text_ = Unicode::toUTF16(text);
    auto clamp = [&](UTF16Offset at) { return std::clamp(at, 0_u16, length(text_)); };
    auto start = clamp(selection_.location);
    // Start and end are clamped separately, so a selection partly outside shrinks: {2, 3} in a
    // text cut to 3 units becomes {2, 1}.
    selection_ = {start, clamp(selection_.end()) - start};
    anchor_ = clamp(anchor_);
}

std::string TextFieldEditor::text() const { return Unicode::fromUTF16(text_); }

TextFieldEditor::Outcome TextFieldEditor::edited() { return {Unicode::fromUTF16(text_), std::nullopt, true}; }

void TextFieldEditor::replace(UTF16Range range, const std::u16string& with) {
    // The range must start within the text, as u16string::replace throws std::out_of_range
    // otherwise; a length past the end is cut short.
    text_.replace(range.location.index(), range.length.index(), with);
    selection_ = {range.location + length(with), 0_u16};
    anchor_ = selection_.location;
}

TextFieldEditor::Outcome TextFieldEditor::insert(const std::u16string& typed) {
    // Committed or typed text takes the place of the whole marked text, if there is one, and
    // otherwise of the selection.
    auto range = marked_.value_or(selection_);
    marked_.reset();
    replace(range, typed);
    return edited();
}

void TextFieldEditor::compose(const std::u16string& marked, int64_t caret) {
    auto range = marked_.value_or(selection_);
    replace(range, marked);
    // An empty composition ends it, so that sync() follows the field's text again.
    if (marked.empty()) {
        marked_.reset();
        return;
    }
    marked_ = UTF16Range{range.location, length(marked)};
    // The caret counts from the start of the marked text and is held within it: for 3 marked units
    // at 4, a caret of 9 lands at 7 and one of -1 at 4.
    selection_ = {range.location + std::clamp(UTF16Offset(caret), 0_u16, length(marked)), 0_u16};
    anchor_ = selection_.location;
}

void TextFieldEditor::moveCaret(bool forward, bool extend, bool toEnd) {
    auto offset = forward ? selection_.end() : selection_.location;
    // Extending moves the edge opposite the anchor, whatever the direction: with {2, 3} and the
    // anchor at 2 the moving edge is 5, so a step back shrinks the selection to {2, 2} if the
    // character is one unit long.
    if (extend) offset = anchor_ == selection_.location ? selection_.end() : selection_.location;
    UTF16Offset to;
    if (toEnd)
        to = forward ? length(text_) : 0_u16;
    else if (!extend && !selection_.isEmpty())
        to = offset;  // an arrow collapses a selection to its edge
    else
        to = UTF16Offset(forward ? Unicode::nextCharacterBoundary(text_, offset.index())
                                 : Unicode::previousCharacterBoundary(text_, offset.index()));
    moveTo(to, extend);
}

void TextFieldEditor::moveTo(UTF16Offset to, bool extend) {
    if (!extend) {
        selection_ = {to, 0_u16};
        anchor_ = to;
        return;
    }
    // The anchor stays put, so the moving edge may cross it: anchor 4 and target 1 give {1, 3}.
    selection_ = {std::min(anchor_, to), std::max(anchor_, to) - std::min(anchor_, to)};
}

void TextFieldEditor::moveLine(bool down, bool extend, const std::vector<TextMetrics::WrappedLine>& lines) {
    // Laid-out lines count their starts as plain units.
    int64_t from = (down ? selection_.end() : selection_.location).value();
    if (extend) from = (anchor_ == selection_.location ? selection_.end() : selection_.location).value();
    // Finds the first line starting after the caret, then steps back one: with starts 0, 5 and 9,
    // a caret at 5 belongs to the second line. The lines must be in order of their starts; an
    // empty list returns below.
    auto line = std::upper_bound(lines.begin(), lines.end(), from,
                                 [](int64_t at, const TextMetrics::WrappedLine& each) { return at < each.start; });
    if (line == lines.begin()) return;
    --line;
    auto column = static_cast<size_t>(from - line->start);
    double x = column < line->carets.size() ? line->carets[column] : line->carets.back();
    // Nothing lies beyond the first or last line, so the move goes to the very start or end of the
    // text.
    if (down ? line + 1 == lines.end() : line == lines.begin()) {
        moveTo(down ? length(text_) : 0_u16, extend);
        return;
    }
    const auto& target = down ? *(line + 1) : *(line - 1);
    // A line that wraps ends where the next begins: its last place is the next line's first.
    size_t places = target.carets.size();
    // With 6 caret places from 0 and the next line starting at 5, place 5 would show on that next
    // line, so it is left out. After a line break the next line starts at 6, and all 6 places
    // stay.
    bool wraps = &target != &lines.back() && (&target + 1)->start == target.start + static_cast<int64_t>(places) - 1;
    if (wraps && places > 1) --places;
    size_t nearest = 0;
    for (size_t place = 1; place < places; ++place)
        if (std::abs(target.carets[place] - x) < std::abs(target.carets[nearest] - x)) nearest = place;
    moveTo(UTF16Offset(target.start) + UTF16Offset(nearest), extend);
}

TextFieldEditor::Outcome TextFieldEditor::deleteCharacter(bool forward) {
    if (selection_.isEmpty()) {
        auto at = selection_.location.index();
        auto other = forward ? Unicode::nextCharacterBoundary(text_, at) : Unicode::previousCharacterBoundary(text_, at);
        if (other == at) return {std::nullopt, std::nullopt, true};
        // The character to delete becomes the selection, which may span several units: forwards
        // from 3 to a boundary at 5, or backwards from 5 to 3, both give {3, 2}.
        selection_ = {UTF16Offset(std::min(at, other)), UTF16Offset(forward ? other - at : at - other)};
    }
    replace(selection_, u"");
    return edited();
}

TextFieldEditor::Outcome TextFieldEditor::key(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                                              const std::function<std::optional<std::string>()>& paste) {
    auto modifiers = flags & EventFlags::modifiers;
    bool shift = (modifiers & EventFlags::shift) != 0;
    bool command = (modifiers & EventFlags::command) != 0;
    // Commands leave the text and selection untouched; the caller decides what they do.
    auto commandKey = [](TextCommand which) { return Outcome{std::nullopt, which, true}; };
    switch (keyCode) {
        case USKeyboard::returnKey:
        case USKeyboard::keypadEnter:
            return commandKey((modifiers & (EventFlags::option | EventFlags::control)) != 0 ? TextCommand::insertLineBreak
                                                                                          : TextCommand::insertNewline);
        case USKeyboard::escape: return commandKey(TextCommand::cancelOperation);
        case USKeyboard::upArrow:
        case USKeyboard::downArrow:
            // With ⌘ the field's own move to its start or end, which its owner never sees.
            if (command) {
                moveCaret(keyCode == USKeyboard::downArrow, shift, true);
                return {std::nullopt, std::nullopt, true};
            }
            return {std::nullopt, keyCode == USKeyboard::upArrow ? TextCommand::moveUp : TextCommand::moveDown, true, shift};
        case USKeyboard::leftArrow:
        case USKeyboard::rightArrow:
            moveCaret(keyCode == USKeyboard::rightArrow, shift, command);
            return {std::nullopt, std::nullopt, true};
        case USKeyboard::deleteBackward:
        case USKeyboard::deleteForward: return deleteCharacter(keyCode == USKeyboard::deleteForward);
        case USKeyboard::tab: return {};
        default: break;
    }
    if (command) {
        if (keyCode == USKeyboard::a) {
            selection_ = {0_u16, length(text_)};
            anchor_ = 0_u16;
            return {std::nullopt, std::nullopt, true};
        }
        if (keyCode == USKeyboard::v && paste) {
            auto pasted = paste();
            if (!pasted) return {std::nullopt, std::nullopt, true};
            return insert(Unicode::toUTF16(*pasted));
        }
        // Other ⌘ combinations stop here, before their characters could be typed into the text.
        return {};
    }
    if (!characters.empty()) return insert(characters);
    // Without characters from the event the key is read by the US layout, except with control
    // held, which types nothing.
    if (modifiers & EventFlags::control) return {};
    if (auto typed = USKeyboard::characters(keyCode, shift)) return insert(*typed);
    return {};
}

}  // namespace velloran
