#pragma once

#include <optional>

#include "EditorKit/KeysTarget.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// What the key monitor and the held keys read of Notes for each key. The editor's accessibility reading
// answers it as last read: a key must not wait for Notes.
class KeyFocus {
public:
    virtual ~KeyFocus() = default;
    // Reads the focus and the composition again, now: a key about to be swallowed and routed is decided
    // on Notes as it is, since the last reading may be a focus check old.
    virtual void readAgain() = 0;
    // The Notes text area that has the keyboard focus; none when the focus is anywhere else.
    virtual std::optional<AXElement> focusedArea() = 0;
    // Whether an input method composes in that area: its marked range is absent or not empty.
    virtual bool isComposing(const AXElement& area) = 0;
    // Whether Notes is the frontmost application.
    virtual bool notesIsFrontmost() = 0;
    // The body Notes' own keys go to: kept while another application is in front, as Notes keeps its
    // focus then; none when Notes' focus is anywhere else or not known. Read again first when Notes'
    // focus moved since the last reading: a key typed the instant another note shows is that note's.
    virtual std::optional<KeysTarget> keysGoTo() = 0;
    // Reads again, now, which note Notes shows: held keys are about to go, and the last reading may be
    // from before the user opened another note.
    virtual void readNoteAgain() = 0;
};

}  // namespace velloran
