#pragma once

#include <optional>

#include "Platform/Desktop/SessionValue.h"

namespace velloran {

struct EditorSnapshot;

// Where the note in front stands on the screen, for the panels shown at it: the part of the window that
// shows it, and its title line. The panels keep to the one and off the other, leaving Notes' list,
// its toolbar and the note's title readable. Accessibility coordinates.
struct NoteArea {
    SessionRect frame;
    // The title's text, where the note has one.
    std::optional<SessionRect> title;

    // The scroll area that shows the snapshot's body (else the body's own frame), and the bounds of its
    // first line; none when the body's frame cannot be read. Two requests and a bounds query.
    static std::optional<NoteArea> of(const EditorSnapshot& snapshot);
};

}  // namespace velloran
