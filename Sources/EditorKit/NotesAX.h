#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/KeysTarget.h"
#include "EditorKit/NotePlace.h"
#include "EditorLogic/NotesAXIdentity.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/DesktopServices.h"

namespace velloran {

// The Notes process as the editor sees it.
namespace NotesFocus {
inline constexpr std::string_view bundleID = "com.apple.Notes";
// Notes' process when Notes is the frontmost application.
std::optional<int32_t> pid(const Workspace& workspace);
}  // namespace NotesFocus

// Reading the focused Notes body through the accessibility interface, telling which stored note it
// shows, and clicking into a note's body. Holds what its captures found of the focus, of the body it
// named by comparison and of the notes read lately, and watches Notes' focus; the last identification and
// its store reader live in the editor environment. Main thread only; failures are VelloranError.
class NotesAX {
public:
    // What a capture found of the keyboard focus, however the rest of it went.
    struct SeenFocus {
        // The Notes text area that had the focus; none when anything else had it.
        std::optional<AXElement> area;
        // Whether an input method composed in that area: its marked range absent or not empty.
        bool composing = false;
        bool notesFrontmost = false;
    };

    NotesAX(DesktopServices desktop, EditorEnvironment& environment);
    // Its watch of Notes' focus refers to it.
    NotesAX(const NotesAX&) = delete;
    NotesAX& operator=(const NotesAX&) = delete;

    // The focused body, read twice to be sure it held still; with an expected UUID, also that it shows
    // that note (letter case aside).
    EditorSnapshot capture(const std::optional<std::string>& expectedUUID = std::nullopt);
    // The body of `snapshot` read where Notes keeps it while the user is in another application, its keys
    // still going to that note: the snapshot with its text, selection and composition read again. None
    // when Notes is in front, its keys go elsewhere or the body shows another note or cannot be read.
    std::optional<EditorSnapshot> readBehind(const EditorSnapshot& snapshot);
    // A new capture that proves the body unchanged since `snapshot`: CONFLICT when Notes started again
    // since, its text changed, a composition is in progress or (with `compareSelection`) the selection moved.
    EditorSnapshot checked(const EditorSnapshot& snapshot, bool compareSelection);

    // An attribute whose value is an element; none on any failure or another kind of value.
    std::optional<AXElement> element(const AXElement& element, std::string_view attribute);
    // The frame of the Notes window that holds the body, in accessibility coordinates; none when unread.
    std::optional<SessionRect> windowFrame(const EditorSnapshot& snapshot);
    // "Note[id=‹UUID›]" gives the UUID in upper case; anything else none.
    static std::optional<std::string> uuidFromNoteIdentifier(std::string_view identifier);

    // The UUID of the note a body shows, by its identifier or else by comparing the screen with the
    // stored notes of its title; READ_FAILED on any doubt. A body named that way stays that note, with no
    // further read of the database, while Notes' focus stays on it and its title still names the note.
    std::string resolveUUID(const AXElement& area, int32_t pid, const AXElement& window,
                            const std::optional<std::string>& windowTitle, const std::string& text);
    // Clicks into the body of the note in Notes' focused window; whether it clicked.
    bool focusBody(const std::string& uuid);
    // As the last capture or focus reading found it; nothing before the first.
    const SeenFocus& seenFocus() const { return seenFocus_; }
    // Whether the user is no longer in the note: Notes shows another, or the user is away from its body.
    bool leftNote(const std::string& uuid);
    // Whether a command in the note failed because the user left it: the note changed under the command,
    // the body lost the focus or could not be read (as a paste's check reads it), and the user is no
    // longer in the note.
    bool failedByLeaving(const std::string& uuid, const VelloranError& error);
    // Reads only the focus as it is now, in one request: for a key the last capture may be too old for.
    void readFocus();
    // Notes' process and the note whose body has Notes' own keyboard focus, as the last capture that could
    // tell found them: kept while another application is in front, since Notes keeps its focus then; none
    // once Notes showed another note after a capture that could not name it.
    const std::optional<KeysTarget>& keysGoTo() const { return keysGoTo_; }
    // Notes' focus moved, as when it shows another note, after the last capture began: what it found of
    // where Notes' keys go may be another note's.
    bool focusMovedSinceCapture() const { return focusMovedSinceCapture_; }
    // Where the note shown now stood when it was last left (the last capture of it before Notes showed
    // another, or before the Notes that showed it ended), while captures keep finding it; none when it was
    // not read before.
    const std::optional<NotePlace>& placeWhenLeft() const { return placeWhenLeft_; }
    // How many times a capture found Notes showing another note than the capture before, or the same note
    // in a Notes started again since.
    uint64_t noteSwitches() const { return noteSwitches_; }
    // Where the note shown now stood as the Notes that showed it ended under the user, while the Notes
    // started in its place shows it as it was first read there, with the caret where Notes puts it on
    // starting; none once a reading finds its text or selection moved or another note shown, and none
    // when the reading before the restart did not find the user in that note's body.
    std::optional<NotePlace> placeBeforeRestart() const;
    // An edit that had moved the caret as Notes ended, and found nothing of itself in the note since: the
    // user's place before it is the one to go back to, not the edit's own selection.
    void restartedAt(const NotePlace& userPlace);
    // A note's text and selection as the last capture of it found them; none when it was not read lately,
    // or when a replacement of its text (EditorActions::replace) was sent since and could not be read back.
    std::optional<NotePlace> lastReading(const std::string& uuid) const;
    // A replacement of text in the note could not be read back: what it holds is not known until it is
    // read again.
    void forgetReading(const std::string& uuid);

    // Called on the main loop each time Notes' focus moves, as when it shows another note: watched in
    // Notes' process from the first capture that finds it.
    std::function<void()> onFocusMoved;

private:
    // How many elements a walk up from the body examines at most, the body included.
    static constexpr int ancestorLimit = 12;

    // The focused element of Notes with what `request` reads of it, of its line and of its window; none
    // unless Notes is frontmost, this process trusted and the focus in Notes. Sets whether Notes is in
    // front.
    std::optional<AXFocusedReading> focusedReading(const AXFocusRequest& request);
    // What of the focus a reading tells, its first attributes being the role and the marked range: the
    // area when it is a text area, and whether it composes.
    void see(const AXFocusedReading& reading);
    // The body's window: its own "AXWindow" (as read), else an ancestor, else the focused window.
    std::optional<AXElement> window(const AXElement& body, int32_t pid, const AXResult<SessionValue>& ownWindow);
    std::optional<std::string> textOf(const AXElement& element, std::string_view attribute);
    std::optional<std::string> role(const AXElement& element);
    // The tables shown around the body.
    std::vector<IdentityTable> tables(const AXElement& body);
    void remember(int32_t pid, const AXElement& body, const AXElement& window, std::string uuid, std::string title);
    // A body a capture read, and where its keys go: the note it was named for, or its sighting.
    struct SeenBody {
        AXElement body;
        AXElement window;
        std::string title;
        // Notes' focus moves counted when it was read: another note shown since moved it.
        uint64_t focusMoves = 0;
        KeysTarget keys;
        // The same body of the same process and window, with Notes' focus not moved since.
        bool still(int32_t pid, const AXElement& area, const AXElement& in, uint64_t moves) const {
            return keys.pid == pid && body == area && window == in && focusMoves == moves;
        }
    };
    // The capture's note, text and selection as the note's latest place; `inBodyBefore`: the reading
    // before it found the user in a Notes body.
    void remember(const EditorSnapshot& snapshot, bool inBodyBefore);
    // The sighting of a body no note could be named for: the last one's while it is the same body, window
    // and title with no other note shown since, else a new one.
    uint64_t sightingOf(int32_t pid, const AXElement& body, const AXElement& window, const std::string& title);
    // Watches Notes' process for its focus moving, as when it shows another note: a body no note can be
    // named for does not tell that by itself.
    void watchFocus(int32_t pid);

    DesktopServices desktop_;
    NotesIdentity& identity_;
    SeenFocus seenFocus_;
    std::optional<KeysTarget> keysGoTo_;
    // The body the last capture found and could not name; none after one that named a note.
    std::optional<SeenBody> unnamed_;
    // The body last named by comparing it with the stored notes, under a title that named that note alone.
    std::optional<SeenBody> named_;
    uint64_t sightings_ = 0;
    // Counts the times Notes' focus moved; 0 without a watch.
    uint64_t focusMoves_ = 0;
    bool focusMovedSinceCapture_ = false;
    std::unique_ptr<AXObservation> focusWatch_;
    std::optional<int32_t> watchedPID_;
    // The last capture of each of the notes read lately, with the process of Notes that showed it, the
    // latest at the back.
    struct Reading {
        NotePlace place;
        int32_t pid = 0;
    };
    std::deque<Reading> places_;
    std::optional<NotePlace> placeWhenLeft_;
    // The note as the Notes that ended left it, and as the one started since first showed it.
    struct Restarted {
        NotePlace left;
        NotePlace shown;
    };
    std::optional<Restarted> restarted_;
    uint64_t noteSwitches_ = 0;
    // Notes' process, as the last capture that found Notes frontmost saw it.
    std::optional<int32_t> seenPID_;
};

}  // namespace velloran
