// The safe inserter's failure path: the log line, the automatic undo and the error the caller sees.
#include <chrono>
#include <string>

#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Sleep.h"

namespace velloran {

namespace {

constexpr auto afterUndoKey = std::chrono::milliseconds(100);
// Notes saves the undone note a moment later; the stored note is compared only after this.
constexpr auto settleBeforeConfirming = std::chrono::milliseconds(2500);

constexpr std::string_view interruptedMessage = "写入被中断。";
constexpr std::string_view undoneSuffix = " 本次插入已撤销。";
constexpr std::string_view notUndoneSuffix = " 未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。";

// The failure as the system's own error; none for anything else, such as a cancellation.
std::optional<VelloranError> velloranError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VelloranError& known) {
        return known;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

Task<void> SafeInserter::fail(std::shared_ptr<Run> run, std::exception_ptr error) {
    // From here on a stop no longer ends the run's steps: the undo is what a stopped run still owes.
    run->failing = true;
    auto original = velloranError(error);
    int64_t operations = run->operations;
    Log::error("editor", "插入失败 code={} phase={} ops={} message={}", original ? original->code : "OTHER", run->phase,
               operations, original ? original->message : "-");
    auto reported = original;
    if (run->labOnly) {
        std::string detail = "（阶段=" + run->phase + "，操作=" + std::to_string(operations) + "，真实按键计数=" +
                             std::to_string(run->startCount) + "/" + std::to_string(userInputSerial_()) + "）";
        reported = original ? VelloranError(original->code, original->message + detail)
                            : VelloranError::writeFailed(std::string(interruptedMessage) + detail);
    }
    bool confirmed = false;
    auto cancellation = co_await currentCancellation();
    // The body read in front, and the ⌘Z of the undo, need Notes in front: what the run changed before its
    // text was placed is taken back once the user is back, or once Quorvel quits.
    if (run->operations > 0 && !run->placed && !run->undoLost && !run->stayedAway && !cancellation.isCancelled()) {
        try {
            co_await untilNotesInFront(*run);
        } catch (...) {
            // Cancelled while waiting: the gate below stays shut.
        }
    }
    // Quorvel quits: nobody waits for the user, and Notes behind another application is taken back
    // where it stands.
    const bool behind = stoppedFor(*run, InsertStop::Reason::quitting) &&
                        NotesFocus::pid(*actions_.desktop().workspace) != run->snapshot.pid;
    if (behind && !cancellation.isCancelled()) {
        try {
            confirmed = co_await undoBehind(run);
        } catch (...) {
            // As a failing step of the undo below: the note is in doubt, and the caller told so.
            confirmed = false;
        }
    } else if (undoGateOpen(*run, cancellation)) {
        try {
            confirmed = co_await undo(run);
        } catch (...) {
            // A step of the undo failing leaves the note in doubt: the caller still learns what failed
            // first, and that the insertion may not be undone.
            confirmed = false;
        }
    }
    // The progress marks an edit before it goes, in case it goes: one stopped before it went left the
    // note as it was, as one taken back does.
    if (confirmed || actions_.editsSent() == run->editsAtStart) reach(*run, InsertStop::Progress::takenBack);
    // Cancelled too, as when the user left Notes: a range selected for the paste would take their keys.
    if (confirmed || !caretWhereTheTextPutsIt(*run)) co_await actions_.putCaretBack(run->snapshot, false);
    lastReport_.reset();
    finish(*run);
    if (operations == 0 && !run->undoLost) {
        if (reported) throw *reported;
        std::rethrow_exception(error);
    }
    std::string message = reported ? reported->message : std::string(interruptedMessage);
    message += confirmed ? undoneSuffix : notUndoneSuffix;
    throw reported ? VelloranError(reported->code, message) : VelloranError::writeFailed(message);
}

bool SafeInserter::caretWhereTheTextPutsIt(Run& run) {
    if (run.placed || run.operations == 0) return false;
    try {
        auto body = actions_.notesAX().capture(run.snapshot.uuid);
        if (body.text.utf8() != run.expectedText) return false;
        run.caretSnapshot = actions_.select({plannedCaret(run), 0_u16}, body);
        return true;
    } catch (...) {
        // Not read, another note shown, or the user typed into it: the caret is not ours to move.
        return false;
    }
}

bool SafeInserter::undoGateOpen(const Run& run, const CancellationToken& cancellation) {
    if (run.operations == 0 || run.undoLost || cancellation.isCancelled() || typedSinceStart(run)) return false;
    try {
        return run.knownTexts.contains(actions_.notesAX().capture(run.snapshot.uuid).text.utf8());
    } catch (...) {
        // Whatever keeps the body from being read, the run must still end and hand back its guard.
        return false;
    }
}

Task<bool> SafeInserter::undoBehind(std::shared_ptr<Run> run) {
    if (run->operations == 0 || run->undoLost || typedSinceStart(*run)) co_return false;
    for (int64_t sent = 0;; ++sent) {
        auto body = readWhereItStands(*run);
        if (!body) co_return false;
        if (body->text == run->snapshot.text) co_return true;
        if (sent == run->operations || !run->knownTexts.contains(body->text.utf8())) co_return false;
        actions_.sendKeyBehind(USKeyboard::z, EventFlags::command, run->snapshot.pid);
        co_await sleepFor(afterUndoKey);
    }
}

Task<bool> SafeInserter::undo(std::shared_ptr<Run> run) {
    auto& notesAX = actions_.notesAX();
    const auto& starting = run->snapshot.text;
    for (int64_t sent = 0;; ++sent) {
        auto body = notesAX.capture(run->snapshot.uuid);
        // Once the body is back to the text from before the run, a further ⌘Z would take back the user's
        // own earlier edits: only the stored note can tell whether the run is undone.
        if (body.text == starting) {
            // Quorvel quits: the keys waiting for the undo go now, and the note reads as before; Notes
            // saves it as it always does.
            if (stoppedFor(*run, InsertStop::Reason::quitting)) co_return true;
            co_await sleepFor(settleBeforeConfirming);
            auto stored = co_await state(body);
            co_return stored.fingerprint({0_u16, 0_u16}) == run->beforeState->fingerprint({0_u16, 0_u16});
        }
        if (sent == run->operations || !run->knownTexts.contains(body.text.utf8())) co_return false;
        co_await actions_.prepare(body, run->labOnly);
        actions_.sendKey(USKeyboard::z, EventFlags::command, body);
        co_await sleepFor(afterUndoKey);
    }
}

}  // namespace velloran
