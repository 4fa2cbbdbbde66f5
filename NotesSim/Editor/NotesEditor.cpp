#include "NotesSim/Editor/NotesEditor.h"

#include <algorithm>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

bool isBold(const ParsedRun& run) { return run.fontWeight == 1 || run.fontWeight == 3; }

void setBold(ParsedRun& run, bool bold) {
    bool italic = run.fontWeight == 2 || run.fontWeight == 3;
    if (bold)
        run.fontWeight = italic ? 3 : 1;
    else if (italic)
        run.fontWeight = 2;
    else
        run.fontWeight.reset();
}

// What typing carries on from the text beside the caret: its look, not what it links to or stands for.
ParsedRun typingFrom(ParsedRun run) {
    run.link.reset();
    run.attachmentID.reset();
    run.attachmentUTI.reset();
    run.length = 0;
    return run;
}

}  // namespace

NotesEditor::NotesEditor(EditorBuffer body) : body_(std::move(body)) { takeTypingAttributes(); }

UTF16Range NotesEditor::selection() const {
    int64_t start = std::min(anchor_, caret_);
    return {start, std::max(anchor_, caret_) - start};
}

EditorChanges NotesEditor::type(std::u16string_view text) { return text.empty() ? EditorChanges{} : replaceSelection(text); }

EditorChanges NotesEditor::replaceSelection(std::u16string_view text) {
    return edit(selection(), EditorBuffer(std::u16string(text), typing_));
}

EditorChanges NotesEditor::key(uint16_t keyCode, uint64_t flags, std::u16string_view characters) {
    bool extend = (flags & EventFlags::shift) != 0;
    switch (keyCode) {
        case USKeyboard::leftArrow: return move(Direction::left, extend);
        case USKeyboard::rightArrow: return move(Direction::right, extend);
        case USKeyboard::upArrow: return move(Direction::up, extend);
        case USKeyboard::downArrow: return move(Direction::down, extend);
        case USKeyboard::deleteBackward: return deleteBackward();
        case USKeyboard::deleteForward: return deleteForward();
        case USKeyboard::returnKey:
        case USKeyboard::keypadEnter: return newline();
    }
    if (flags & (EventFlags::command | EventFlags::control)) return {};
    return type(characters);
}

EditorChanges NotesEditor::select(UTF16Range range) {
    auto before = selection();
    place(range.location, range.end());
    takeTypingAttributes();
    return {false, selection() != before};
}

EditorChanges NotesEditor::toggleBold() {
    auto range = selection();
    if (range.length == 0) {
        setBold(typing_, !isBold(typing_));
        return {};
    }
    // NotesSim's guess: like the platform's font panel, the first character decides whether the
    // selection becomes bold or plain.
    bool bold = !isBold(body_.attributesAt(range.location));
    EditorBuffer restyled = body_.slice(range);
    EditorBuffer result;
    for (auto placed : restyled.runs()) {
        setBold(placed.attributes, bold);
        auto piece = restyled.text().substr(static_cast<size_t>(placed.range.location), static_cast<size_t>(placed.range.length));
        result.replace({result.length(), 0}, EditorBuffer(std::move(piece), placed.attributes));
    }
    UndoGroup group{{{range.location, restyled, result}}, range, range};
    body_.replace(range, result);
    undo_.record(std::move(group));
    typing_ = typingFrom(body_.attributesAt(range.location));
    return {true, false};
}

EditorChanges NotesEditor::undo() {
    auto group = undo_.undo();
    return group ? apply(*group, false) : EditorChanges{};
}

EditorChanges NotesEditor::redo() {
    auto group = undo_.redo();
    return group ? apply(*group, true) : EditorChanges{};
}

EditorChanges NotesEditor::move(Direction direction, bool extend) {
    auto before = selection();
    const auto& text = body_.text();
    int64_t target = caret_;
    if (!extend && before.length > 0 && (direction == Direction::left || direction == Direction::right)) {
        // An arrow without shift collapses a selection to the side it points to.
        target = direction == Direction::left ? before.location : before.end();
    } else {
        switch (direction) {
            case Direction::left:
                target = static_cast<int64_t>(Unicode::previousCharacterBoundary(text, static_cast<size_t>(caret_)));
                break;
            case Direction::right:
                target = static_cast<int64_t>(Unicode::nextCharacterBoundary(text, static_cast<size_t>(caret_)));
                break;
            case Direction::up: {
                int64_t start = lineStart(caret_);
                if (start == 0) {
                    target = 0;
                } else {
                    int64_t above = lineStart(start - 1);
                    target = std::min(above + (caret_ - start), start - 1);
                }
                break;
            }
            case Direction::down: {
                int64_t end = lineEnd(caret_);
                if (end == body_.length()) {
                    target = end;
                } else {
                    int64_t below = end + 1;
                    target = std::min(below + (caret_ - lineStart(caret_)), lineEnd(below));
                }
                break;
            }
        }
    }
    place(extend ? anchor_ : target, target);
    takeTypingAttributes();
    return {false, selection() != before};
}

EditorChanges NotesEditor::deleteBackward() {
    auto range = selection();
    if (range.length == 0) {
        if (range.location == 0) return {};
        int64_t start = static_cast<int64_t>(Unicode::previousCharacterBoundary(body_.text(), static_cast<size_t>(range.location)));
        range = {start, range.location - start};
    }
    return edit(range, {});
}

EditorChanges NotesEditor::deleteForward() {
    auto range = selection();
    if (range.length == 0) {
        if (range.location == body_.length()) return {};
        int64_t end = static_cast<int64_t>(Unicode::nextCharacterBoundary(body_.text(), static_cast<size_t>(range.location)));
        range = {range.location, end - range.location};
    }
    return edit(range, {});
}

EditorChanges NotesEditor::newline() {
    auto changes = type(u"\n");
    // NotesSim's guess: a new paragraph continues the one before it, except that the title and heading
    // styles end with their line and a new checklist item is not ticked.
    if (typing_.styleType == StoredStyle::title || typing_.styleType == StoredStyle::heading ||
        typing_.styleType == StoredStyle::subheading)
        typing_.styleType.reset();
    if (typing_.checklistDone) typing_.checklistDone = 0;
    return changes;
}

EditorChanges NotesEditor::edit(UTF16Range range, const EditorBuffer& content) {
    auto before = selection();
    UndoGroup group{{{range.location, body_.slice(range), content}}, before, {range.location + content.length(), 0}};
    body_.replace(range, content);
    place(group.selectionAfter.location, group.selectionAfter.location);
    undo_.record(std::move(group));
    return {true, true};
}

EditorChanges NotesEditor::apply(const UndoGroup& group, bool forward) {
    auto before = selection();
    if (forward) {
        for (const auto& change : group.changes)
            body_.replace({change.location, change.removed.length()}, change.inserted);
        place(group.selectionAfter.location, group.selectionAfter.end());
    } else {
        for (auto change = group.changes.rbegin(); change != group.changes.rend(); ++change)
            body_.replace({change->location, change->inserted.length()}, change->removed);
        place(group.selectionBefore.location, group.selectionBefore.end());
    }
    takeTypingAttributes();
    return {true, selection() != before};
}

void NotesEditor::place(int64_t anchor, int64_t caret) {
    anchor_ = std::clamp<int64_t>(anchor, 0, body_.length());
    caret_ = std::clamp<int64_t>(caret, 0, body_.length());
}

void NotesEditor::takeTypingAttributes() {
    const auto& text = body_.text();
    int64_t at = selection().location;
    if (body_.length() == 0) {
        typing_ = {};
    } else if (at > 0 && text[static_cast<size_t>(at - 1)] != u'\n') {
        typing_ = typingFrom(body_.attributesAt(at - 1));
    } else if (at < body_.length()) {
        typing_ = typingFrom(body_.attributesAt(at));
    } else {
        typing_ = typingFrom(body_.attributesAt(at - 1));
    }
}

int64_t NotesEditor::lineStart(int64_t index) const {
    if (index == 0) return 0;
    auto found = body_.text().rfind(u'\n', static_cast<size_t>(index - 1));
    return found == std::u16string::npos ? 0 : static_cast<int64_t>(found) + 1;
}

int64_t NotesEditor::lineEnd(int64_t index) const {
    auto found = body_.text().find(u'\n', static_cast<size_t>(index));
    return found == std::u16string::npos ? body_.length() : static_cast<int64_t>(found);
}

}  // namespace velloran
