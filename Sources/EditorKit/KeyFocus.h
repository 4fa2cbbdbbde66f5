#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "EditorKit/KeysTarget.h"
#include "EditorKit/NotePlace.h"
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

    // Where a key typed into a note goes: at Notes' caret while Notes has shown that note throughout;
    // else at a place in its text, moved to first.
    //
    // How many times Notes showed another note, or the same note afresh as a Notes started again, as
    // the readings found it.
    virtual uint64_t noteSwitches() = 0;
    // Where `note` stood when Notes last stopped showing it, as last read then; none unless it is the note
    // shown now and was read before.
    virtual std::optional<NotePlace> placeWhenLeft(const std::string& note) = 0;
    // Where `note` stood as a Notes ended under the user, while the Notes started since shows it with the
    // caret it gave it, as last read; none once anything moved that caret.
    virtual std::optional<NotePlace> placeBeforeRestart(const std::string& note) = 0;
    // The note Notes' keys go to, its text and caret as last read; none when not known.
    virtual std::optional<NotePlace> shown() = 0;
    // Puts the caret (or selection) of the note shown (`shown`, as last read) at `at`; whether it stands
    // there now.
    virtual bool moveCaret(const NotePlace& shown, UTF16Range at) = 0;
};

}  // namespace velloran
