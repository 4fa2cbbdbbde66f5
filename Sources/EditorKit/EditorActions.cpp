/*
 * Turns a caller's snapshot into verified edits of the Notes body through accessibility attributes
 * and posted keys. The public edits first pass the snapshot through `notesAX_.checked()`, then
 * work on the fresh reading it returns; sendKeyBehind() skips that check. Selections and
 * replacements are captured again afterwards, and a mismatch throws CONFLICT. A write into the
 * note needs prepare() before it, as replaceText() shows.
 */
#include "EditorKit/EditorActions.h"

#include <chrono>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

VelloranError cannotPostKeys() { return VelloranError::accessibilityFailed("请允许 Quorvel 发送键盘事件。"); }

}  // namespace

// `desktop_` is declared before `notesAX_`, so it takes its copy before `desktop` is moved from.
EditorActions::EditorActions(std::shared_ptr<EditorLibrary> library, DesktopServices desktop,
                             EditorEnvironment& environment)
    : library_(std::move(library)), desktop_(desktop), environment_(environment), notesAX_(std::move(desktop), environment) {}

Task<void> EditorActions::prepare(EditorSnapshot snapshot, bool labOnly) { co_await prepared(std::move(snapshot), labOnly); }

Task<EditorSnapshot> EditorActions::prepared(EditorSnapshot snapshot, bool labOnly) {
    // The backup reads the note through Notes or its scripts, which may take long: off the main thread,
    // holding only what it reads.
    auto backUp = [library = library_, uuid = snapshot.uuid, labOnly] { library->prepare(uuid, labOnly); };
    co_await detached(backUp);
    // Checked only after the backup, because the mode, like the body, may change while the
    // coroutine is suspended. From here to the return nothing suspends.
    if (library_->readOnly()) throw VelloranError::readOnlyMode;
    auto current = notesAX_.checked(snapshot, true);
    if (writeInputGuard) writeInputGuard();
    co_return current;
}

EditorSnapshot EditorActions::select(UTF16Range range, const EditorSnapshot& snapshot) {
    return setSelection(range, notesAX_.checked(snapshot, true));
}

EditorSnapshot EditorActions::caretAfterSelection(const EditorSnapshot& snapshot) {
    // An empty selection returns the snapshot as it came, without checking the body. Otherwise a
    // selection at 5 of length 3 becomes a caret at 8.
    if (snapshot.selection.isEmpty()) return snapshot;
    return select({snapshot.selection.end(), 0_u16}, snapshot);
}

EditorSnapshot EditorActions::backWhereLeft(EditorSnapshot shown, const std::optional<NotePlace>& left) {
    // Offsets in `left` fit only the text they were taken from, so another note or any changed
    // text leaves the caret alone.
    if (!left || left->uuid != shown.uuid || left->text != shown.text.utf8() || left->selection == shown.selection) return shown;
    try {
        return select(left->selection, shown);
    } catch (const std::exception&) {
        // Notes' own caret then.
        return shown;
    }
}

EditorSnapshot EditorActions::setSelection(UTF16Range range, const EditorSnapshot& current) {
    EditorSnapshot::validate(range, current.text);
    if (desktop_.accessibility->setAttribute(current.element, "AXSelectedTextRange", range) != AXError::success)
        throw VelloranError::writeFailed("无法设置正文选区。");
    auto selected = notesAX_.capture(current.uuid);
    // A successful set is not enough: both the text and the range must read back as asked.
    if (selected.text != current.text || selected.selection != range) throw VelloranError::conflict;
    return selected;
}

EditorSnapshot EditorActions::replace(UTF16Range range, const std::string& text, const EditorSnapshot& snapshot) {
    return replaceRange(range, text, notesAX_.checked(snapshot, true));
}

EditorSnapshot EditorActions::replaceRange(UTF16Range range, const std::string& text, const EditorSnapshot& current) {
    // An input method may start composing between the selecting and the writing.
    auto selected = notesAX_.checked(setSelection(range, current), true);
    // Counted before the attempt, so a write that fails but may have gone in still shows in
    // editsSent().
    sendingEdit();
    if (desktop_.accessibility->setAttribute(selected.element, "AXSelectedText", text) != AXError::success)
        throw VelloranError::writeFailed("无法替换正文选区。");
    std::optional<EditorSnapshot> replaced;
    try {
        replaced = notesAX_.capture(current.uuid);
    } catch (...) {
        // The note's last reading is from before the write, which may have gone in.
        notesAX_.forgetReading(current.uuid);
        throw;
    }
    // Compares the whole body, not just the range: replacing {6, 5} in "Hello world" by "all" must
    // read back as "Hello all".
    if (replaced->text.utf8() != current.text.replacing(range, text)) throw VelloranError::conflict;
    return std::move(*replaced);
}

Task<void> EditorActions::replaceText(UTF16Range range, std::string text, EditorSnapshot snapshot, bool labOnly) {
    co_await prepare(snapshot, labOnly);
    // replace() checks the snapshot again, as prepare() does not hand back its reading.
    replace(range, text, snapshot);
}

void EditorActions::sendKey(uint16_t keyCode, uint64_t flags, const EditorSnapshot& snapshot) {
    notesAX_.checked(snapshot, true);
    sendKeyBehind(keyCode, flags, snapshot.pid);
}

void EditorActions::sendKeyBehind(uint16_t keyCode, uint64_t flags, int32_t pid) {
    // Refused before counting, so a missing permission leaves editsSent() unchanged.
    if (!desktop_.permissions->canPostEvents()) throw cannotPostKeys();
    sendingEdit();
    // Down and up count as one edit; if the down event cannot be posted, the up is not tried.
    for (bool down : {true, false}) {
        PostedKey key{.keyCode = keyCode, .down = down, .flags = flags, .userData = eventMarker};
        if (!desktop_.eventPosting->postKey(pid, key)) throw cannotPostKeys();
    }
}

}  // namespace velloran
