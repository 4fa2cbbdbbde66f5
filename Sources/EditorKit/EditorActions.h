#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/ClipboardLoan.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/NotesAX.h"
#include "EditorLogic/Triggers.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

// The primitive edits of the focused Notes body: the preparation every write needs first (the note's
// backup and refusals, the body still as the caller saw it, the caller's input guard), setting the
// selection, replacing a range, and sending Notes a key marked as this program's own. Every edit first
// proves the body as the caller read it, and a selection or a replacement is read back after: CONFLICT
// when Notes shows anything else. Main thread only; the actions must outlive the tasks of prepare() and
// replaceText().
class EditorActions {
public:
    // Carried in the user-data field of every key event this program posts, so that its key tap lets
    // them pass and does not count them as typing: "VLLAB" read as one integer, first letter highest.
    static constexpr int64_t eventMarker = 370647253314;

    EditorActions(std::shared_ptr<EditorLibrary> library, DesktopServices desktop, EditorEnvironment& environment);
    EditorActions(const EditorActions&) = delete;
    EditorActions& operator=(const EditorActions&) = delete;

    EditorLibrary& library() const { return *library_; }
    // For work off the main thread, which may outlive the actions.
    std::shared_ptr<EditorLibrary> sharedLibrary() const { return library_; }
    const DesktopServices& desktop() const { return desktop_; }
    EditorEnvironment& environment() const { return environment_; }

    // Called at the end of every prepare(); what it throws stops the write. The safe inserter sets one
    // for the time of a run.
    std::function<void()> writeInputGuard;

    // Must come before every write into the note: the library's refusals and backup (off the main
    // thread, while the loop goes on), then read-only mode, the body still exactly as in `snapshot`
    // and the write guard. `labOnly` keeps the write to live-test notes.
    Task<void> prepare(EditorSnapshot snapshot, bool labOnly);
    // Sets the body's selection and returns the reading that shows it.
    EditorSnapshot select(UTF16Range range, const EditorSnapshot& snapshot);
    // Nothing selected, the caret at the selection's end, before a write of a result for the selection:
    // keys typed during it follow its text, and were it given up, a selection still standing would take
    // them over the user's text.
    EditorSnapshot caretAfterSelection(const EditorSnapshot& snapshot);
    // The note just shown again, its caret put back where `left` had it unless the note changed since;
    // as shown when that fails.
    EditorSnapshot backWhereLeft(EditorSnapshot shown, const std::optional<NotePlace>& left);
    // Replaces the range by the text (an empty text deletes it, an empty range inserts) and returns
    // the reading that shows exactly that.
    EditorSnapshot replace(UTF16Range range, const std::string& text, const EditorSnapshot& snapshot);
    // prepare() and then replace().
    Task<void> replaceText(UTF16Range range, std::string text, EditorSnapshot snapshot, bool labOnly);
    // Posts one press of the key (down, then up) with the event flags to the snapshot's Notes process,
    // once the body is proven unchanged. PERMISSION_AX when this process may not post events.
    void sendKey(uint16_t keyCode, uint64_t flags, const EditorSnapshot& snapshot);
    // The same without the check, to a Notes behind another application, whose body the caller read where
    // it stands (NotesAX::readBehind).
    void sendKeyBehind(uint16_t keyCode, uint64_t flags, int32_t pid);

    // Carries out a trigger matched in `snapshot`: after prepare(), the typed marker becomes the
    // replacement and Notes is made to apply the format (a menu command, a pasted link, an inline style
    // followed by the typing style of before, so that what comes next is plain). `lineOffset` is where
    // the matched line starts in the body; none: the line of the caret. A failure after the marker was
    // replaced takes the replacement back with one ⌘Z, unless cancelled or in read-only mode; then, once
    // the body shows the user's text again, the caret goes back where the user had it.
    Task<void> apply(Trigger trigger, EditorSnapshot snapshot, std::optional<UTF16Offset> lineOffset, bool labOnly);
    // One prepared menu command of the catalogue; the pasteboard commands are refused (they need a loan).
    Task<void> format(std::string command, EditorSnapshot snapshot, bool labOnly);
    // Prepared paste of the items over the snapshot's selection, through a loan of the general
    // pasteboard.
    Task<void> paste(std::vector<ClipboardLoan::Item> items, EditorSnapshot snapshot, bool labOnly);
    // Prepared paste of a character style (RTF) through a loan of the font pasteboard.
    Task<void> pasteStyle(std::string rtf, EditorSnapshot snapshot, bool labOnly);

    // After a failed edit: once the body shows the snapshot's text again (waiting a moment for Notes to
    // take a ⌘Z back when `undoSent`), the caret or selection stands where the snapshot had it, so that
    // the user's next key does not replace what an undo selected; with the user in another application,
    // in the body Notes keeps behind them, where their held keys go. Throws nothing but a cancellation.
    Task<void> putCaretBack(EditorSnapshot snapshot, bool undoSent);

    // The readings of the focused body these actions check against, for the callers' own captures.
    NotesAX& notesAX() { return notesAX_; }

    // How many edits have been sent to Notes so far (menu presses, keys, replaced text), whether or not
    // they took: an edit stopped with the count where it began has changed nothing in the note.
    uint64_t editsSent() const { return editsSent_; }
    // An edit about to go to Notes by another way than these actions' own (a menu item pressed).
    void sendingEdit() { ++editsSent_; }

private:
    // prepare(), giving the reading that proved the body unchanged.
    Task<EditorSnapshot> prepared(EditorSnapshot snapshot, bool labOnly);
    // select() and replace() on a reading made just now, with nothing done to the body since: it is
    // the check, so no second reading is needed to prove the body unchanged.
    EditorSnapshot setSelection(UTF16Range range, const EditorSnapshot& current);
    EditorSnapshot replaceRange(UTF16Range range, const std::string& text, const EditorSnapshot& current);
    Task<void> applyLink(Trigger trigger, EditorSnapshot current, UTF16Offset markerStart);
    // The format of a replaced marker: the menu command, or the inline style and the typing style after it.
    Task<void> applyFormat(Trigger trigger, EditorSnapshot snapshot, EditorSnapshot replaced,
                           UTF16Offset markerStart, std::optional<std::string> typingStyle);
    // One ⌘Z when Notes still shows the replaced marker; whether it was sent.
    bool takeBack(const EditorSnapshot& replaced);
    // The catalogue's command pressed in Notes, with a loan for the pasteboard commands.
    void press(std::string_view command, const EditorSnapshot& snapshot, const std::shared_ptr<ClipboardLoan>& loan);
    // A new loan of the pasteboard holding the items.
    std::shared_ptr<ClipboardLoan> lend(PasteboardName board, const std::vector<ClipboardLoan::Item>& items);

    std::shared_ptr<EditorLibrary> library_;
    DesktopServices desktop_;
    EditorEnvironment& environment_;
    NotesAX notesAX_;
    uint64_t editsSent_ = 0;
};

}  // namespace velloran
