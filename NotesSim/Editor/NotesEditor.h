#pragma once

#include <cstdint>
#include <string_view>

#include "NotesSim/Editor/EditorBuffer.h"
#include "NotesSim/Editor/EditorUndo.h"

namespace velloran {

// What an action changed, for the notifications that follow it.
struct EditorChanges {
    bool text = false;  // the text or its attributes
    bool selection = false;
    bool any() const { return text || selection; }
};

// The editing of one note's body, as the Notes text area does it: a selection with an anchor, typing
// attributes, keys, the bold command, and undo. Every action that changes the body is one undo group
// (NotesSim's guess: Notes groups typing by pauses, which a simulation without real time cannot
// follow, so one typed text or one key is one group).
class NotesEditor {
public:
    explicit NotesEditor(EditorBuffer body);

    const EditorBuffer& body() const { return body_; }
    UTF16Range selection() const;
    const ParsedRun& typingAttributes() const { return typing_; }
    bool canUndo() const { return undo_.canUndo(); }
    bool canRedo() const { return undo_.canRedo(); }

    // Text at the selection, replacing it, with the typing attributes; nothing for no text.
    EditorChanges type(std::u16string_view text);
    // The same, where no text deletes the selection (as setting the selected text does).
    EditorChanges replaceSelection(std::u16string_view text);
    // A key of the US keyboard without the command key: arrows (with shift: extend the selection),
    // delete, forward delete, return, and the keys that type `characters`.
    EditorChanges key(uint16_t keyCode, uint64_t flags, std::u16string_view characters);
    // A range within the text (the caller checks it).
    EditorChanges select(UTF16Range range);
    EditorChanges toggleBold();
    EditorChanges undo();
    EditorChanges redo();

private:
    enum class Direction { left, right, up, down };

    EditorChanges move(Direction direction, bool extend);
    EditorChanges deleteBackward();
    EditorChanges deleteForward();
    EditorChanges newline();
    // Replaces the range and records it as one undo group, the caret after the new content.
    EditorChanges edit(UTF16Range range, const EditorBuffer& content);
    EditorChanges apply(const UndoGroup& group, bool forward);
    void place(int64_t anchor, int64_t caret);
    void takeTypingAttributes();
    int64_t lineStart(int64_t index) const;
    int64_t lineEnd(int64_t index) const;

    EditorBuffer body_;
    int64_t anchor_ = 0;
    int64_t caret_ = 0;
    ParsedRun typing_;
    EditorUndo undo_;
};

}  // namespace velloran
