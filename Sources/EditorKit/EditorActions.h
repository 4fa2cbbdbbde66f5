#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/NotesAX.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

// The primitive edits of the focused Notes body: the preparation every write needs first (the note's
// backup and refusals, the body still as the caller saw it, the caller's input guard), setting the
// selection, replacing a range, and sending Notes a key marked as this program's own. Every edit is
// read back and fails with CONFLICT when Notes shows anything else. Main thread only; the actions
// must outlive the tasks of prepare() and replaceText().
class EditorActions {
public:
    // Carried in the user-data field of every key event this program posts, so that its key tap lets
    // them pass and does not count them as typing: "VLLAB" read as one integer, first letter highest.
    static constexpr int64_t eventMarker = 370647253314;

    EditorActions(std::shared_ptr<EditorLibrary> library, DesktopServices desktop, EditorEnvironment& environment);
    EditorActions(const EditorActions&) = delete;
    EditorActions& operator=(const EditorActions&) = delete;

    EditorLibrary& library() const { return *library_; }

    // Called at the end of every prepare(); what it throws stops the write. The safe inserter sets one
    // for the time of a run.
    std::function<void()> writeInputGuard;

    // Milliseconds the last successful prepare() took, backup and checks included.
    double lastBackupMS() const { return lastBackupMS_; }

    // Must come before every write into the note: the library's refusals and backup (off the main
    // thread, while the loop goes on), then read-only mode, the body still exactly as in `snapshot`
    // and the write guard. `labOnly` keeps the write to live-test notes.
    Task<void> prepare(EditorSnapshot snapshot, bool labOnly);
    // Sets the body's selection and returns the reading that shows it.
    EditorSnapshot select(UTF16Range range, const EditorSnapshot& snapshot);
    // Replaces the range by the text (an empty text deletes it, an empty range inserts) and returns
    // the reading that shows exactly that.
    EditorSnapshot replace(UTF16Range range, const std::string& text, const EditorSnapshot& snapshot);
    // prepare() and then replace().
    Task<void> replaceText(UTF16Range range, std::string text, EditorSnapshot snapshot, bool labOnly);
    // Posts one press of the key (down, then up) with the event flags to the snapshot's Notes process,
    // once the body is proven unchanged. PERMISSION_AX when this process may not post events.
    void sendKey(uint16_t keyCode, uint64_t flags, const EditorSnapshot& snapshot);

    // The readings of the focused body these actions check against, for the callers' own captures.
    NotesAX& notesAX() { return notesAX_; }

private:
    std::shared_ptr<EditorLibrary> library_;
    DesktopServices desktop_;
    NotesAX notesAX_;
    double lastBackupMS_ = 0;
};

}  // namespace velloran
