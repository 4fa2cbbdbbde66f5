/*
 * Moves whole groups between two stacks and returns a copy of the moved group, without applying
 * any change to a body itself.
 */
#include "NotesSim/Editor/EditorUndo.h"

namespace velloran {

void EditorUndo::record(UndoGroup group) {
    undo_.push_back(std::move(group));
    redo_.clear();
}

void EditorUndo::join(UndoGroup group) {
    if (undo_.empty()) return record(std::move(group));
    auto& last = undo_.back();
    for (auto& change : group.changes) last.changes.push_back(std::move(change));
    // The earlier group's selectionBefore stays, so the joined group spans from before its first
    // change to after its last.
    last.selectionAfter = group.selectionAfter;
    redo_.clear();
}

std::optional<UndoGroup> EditorUndo::undo() {
    if (undo_.empty()) return std::nullopt;
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return redo_.back();
}

std::optional<UndoGroup> EditorUndo::redo() {
    if (redo_.empty()) return std::nullopt;
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return undo_.back();
}

void EditorUndo::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace velloran
