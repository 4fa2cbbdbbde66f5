#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "NotesSim/Editor/EditorBuffer.h"

namespace velloran {

// One replacement in the body: what stood at `location` and what took its place. Undone by putting
// `removed` back over `inserted`.
struct EditorChange {
    UTF16Offset location;
    EditorBuffer removed;
    EditorBuffer inserted;
};

// What one user action or command changed, undone and redone as a whole, with the selection on either
// side of it.
struct UndoGroup {
    std::vector<EditorChange> changes;
    UTF16Range selectionBefore;
    UTF16Range selectionAfter;
};

// The undo and redo stacks of one note's editor. A new group clears what could be redone.
class EditorUndo {
public:
    void record(UndoGroup group);
    // Adds the group's changes to the last group (or records it when there is none), so that one undo
    // takes both back.
    void join(UndoGroup group);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The group to undo, now moved onto the redo stack; none when there is none.
    std::optional<UndoGroup> undo();
    std::optional<UndoGroup> redo();
    void clear();

private:
    std::vector<UndoGroup> undo_;
    std::vector<UndoGroup> redo_;
};

}  // namespace velloran
