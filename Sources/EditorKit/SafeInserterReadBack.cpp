// The safe inserter's read-back of the paste and its paragraph formats.
#include <algorithm>
#include <chrono>
#include <string>

#include "EditorKit/SafeInserter.h"
#include "EditorLogic/PasteReadBack.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr auto readBackPoll = std::chrono::milliseconds(10);

constexpr std::string_view notInFrontMessage = "请让备忘录位于前台并点击正文编辑区。";
constexpr std::string_view focusLostMessage = "粘贴后正文焦点未恢复，请点击正文。";
constexpr std::string_view notArrivedMessage = "插入内容未按预期上屏。";

UTF16Offset units(std::string_view text) { return UTF16Offset(Unicode::utf16Length(text)); }

// The body shows the text, and no input method holds part of it.
bool shows(const EditorSnapshot& body, std::string_view text) {
    return Unicode::canonicallyEqual(body.text.utf8(), text) && body.markedRange && body.markedRange->length <= 0_u16;
}

// One press of a format command on a fresh reading of the body: the press needs a current reading, not
// a new selection.
Task<void> pressOnFreshReading(EditorActions& actions, std::string command, std::string uuid, bool labOnly) {
    auto body = actions.notesAX().capture(uuid);
    co_await actions.format(std::move(command), std::move(body), labOnly);
}

}  // namespace

Task<void> SafeInserter::readBack(std::shared_ptr<Run> run) {
    run->phase = "readback";
    auto& clock = actions_.library().clock();
    run->readBackDeadline = clock.monotonicNow() + Clock::seconds(PasteReadBack::deadline(run->insertedLength.value()).count());
    const auto& starting = run->snapshot.text.utf8();
    UTF16Offset location = run->range.location;
    auto before = run->snapshot.text.units();
    PasteReadBack::Surroundings around{
        Unicode::fromUTF16(before.substr(0, location.index())),
        Unicode::fromUTF16(before.substr(run->range.end().index())),
    };
    auto beforeDeadline = [&] { return clock.monotonicNow() < run->readBackDeadline; };
    // A stop waits for Notes to show the paste it was sent, within the deadline: taken back before, the
    // paste would land after the undo, and the user's keys with it.
    while (true) {
        if (typedSinceStart(*run)) throw VelloranError::conflict;
        // The run goes on in the new process, from its reading of the note.
        if (notesStartedAgain(*run)) throw VelloranError::conflict;
        if (NotesFocus::pid(*actions_.desktop().workspace) != run->snapshot.pid) {
            // The paste lands behind the other application all the same: it is read back once the user is
            // back, and the caret placed for the keys typed meanwhile, or, the run stopped, taken back
            // before they go.
            if (!run->pasteSent) throwIfStopped(*run);
            // Quorvel quits: nobody waits for the user. The paste is waited for where Notes stands, as
            // long as the read-back and the quit allow, and the run then takes itself back there.
            if (stoppedFor(*run, InsertStop::Reason::quitting)) {
                auto behind = readWhereItStands(*run);
                bool shown = behind && Unicode::canonicallyEqual(behind->text.utf8(), run->expectedText);
                if (shown || clock.monotonicNow() >= std::min(run->readBackDeadline, quitWaitEnd(*run)))
                    throw InsertStop::error(InsertStop::Reason::quitting);
                co_await sleepFor(readBackPoll);
                continue;
            }
            if (clock.monotonicNow() >= run->readBackDeadline + notesAwayWait) {
                run->stayedAway = true;
                throw VelloranError::accessibilityFailed(std::string(notInFrontMessage));
            }
            co_await sleepFor(readBackPoll);
            continue;
        }
        std::optional<EditorSnapshot> body;
        try {
            body = actions_.notesAX().capture(run->snapshot.uuid);
        } catch (const VelloranError&) {
            // Notes gives the focus back to the body a moment after a paste; only the deadline tells.
        }
        if (!body) {
            if (!beforeDeadline()) throw VelloranError::readFailed(std::string(focusLostMessage));
            co_await sleepFor(readBackPoll);
            continue;
        }
        if (shows(*body, run->expectedText)) co_return;
        auto arrived = PasteReadBack::arrivedPart(body->text.utf8(), around);
        bool candidate = arrived && inputMonitoring_() && !typedSinceStart(*run) && !Unicode::canonicallyEqual(body->text.utf8(), starting);
        if (candidate) {
            run->knownTexts.insert(body->text.utf8());
            auto missing = PasteReadBack::missingSpaces(run->insertedText, *arrived);
            // An editor that keeps dropping the spaces put back would keep this going: the deadline ends it.
            if (missing && beforeDeadline()) {
                UTF16Range at{location + units(*arrived), 0_u16};
                co_await actions_.prepare(*body, run->labOnly);
                actions_.replace(at, std::string(static_cast<size_t>(*missing), ' '), *body);
                ++run->operations;
                continue;
            }
        }
        if (beforeDeadline()) {
            co_await sleepFor(readBackPoll);
            continue;
        }
        std::string message(notArrivedMessage);
        if (run->labOnly && arrived) message += PasteReadBack::labDetail(run->insertedText, *arrived);
        throw VelloranError::readFailed(message);
    }
}

std::optional<EditorSnapshot> SafeInserter::readWhereItStands(const Run& run) {
    try {
        return actions_.notesAX().capture(run.snapshot.uuid);
    } catch (const std::exception&) {
        // Read again just now: whether Notes is behind another application is as the reading found it.
        return actions_.notesAX().readBehind(run.snapshot);
    }
}

Clock::TimePoint SafeInserter::quitWaitEnd(const Run& run) const {
    auto& clock = actions_.library().clock();
    if (!quitBy_) return clock.monotonicNow();
    // Each edit taken back is a ⌘Z and a tenth of a second; the keys then go.
    return *quitBy_ - std::chrono::milliseconds(500) - std::chrono::milliseconds(150) * run.operations;
}

Task<void> SafeInserter::untilNotesInFront(const Run& run) {
    auto& clock = actions_.library().clock();
    auto until = clock.monotonicNow() + notesAwayWait;
    while (!NotesFocus::pid(*actions_.desktop().workspace) && !stoppedFor(run, InsertStop::Reason::quitting) &&
           clock.monotonicNow() < until)
        co_await sleepFor(readBackPoll);
}

Task<void> SafeInserter::applyFormats(std::shared_ptr<Run> run) {
    run->phase = "format";
    auto& notesAX = actions_.notesAX();
    const auto& uuid = run->snapshot.uuid;
    const auto& formats = run->plan.formats;
    UTF16Offset contentStart = run->range.location + run->prefixLength;
    for (; run->formatsDone < formats.size(); ++run->formatsDone) {
        const auto& format = formats[run->formatsDone];
        throwIfStopped(*run);
        auto body = notesAX.capture(uuid);
        if (!Unicode::canonicallyEqual(body.text.utf8(), run->expectedText)) throw VelloranError::conflict;
        UTF16Offset start = contentStart + format.range.location;
        UTF16Range selection{start, PasteReadBack::selectsWholeRange(format.command) ? format.range.length : 0_u16};
        auto selected = actions_.select(selection, body);
        auto& presses = run->formatPresses;
        if (presses.empty()) {
            // Decided once for the format: a press of it done before Notes started again is not made twice.
            bool quote = format.command == "quote";
            bool applied = PasteReadBack::alreadyApplied(format.command, quote ? std::nullopt : selected.sessionParagraphStyle(),
                                                         quote ? selected.sessionBlockQuoteLevel() : 0);
            // A list item becomes a checklist item only by way of a body paragraph.
            if (!applied && format.command == "checklist" && selected.sessionListPrefix()) presses.push_back("body");
            if (!applied) presses.push_back(format.command);
            if (format.checked) presses.push_back("check");
            presses.insert(presses.end(), static_cast<size_t>(std::max<int64_t>(format.indent, 0)), "indent");
        }
        // The first press on the paragraph as just selected, the others on the body as the one before left it.
        for (bool first = true; run->formatPressesDone < presses.size(); first = false) {
            auto command = presses[run->formatPressesDone];
            if (first)
                co_await actions_.format(std::move(command), selected, run->labOnly);
            else
                co_await pressOnFreshReading(actions_, std::move(command), uuid, run->labOnly);
            ++run->operations;
            ++run->formatPressesDone;
        }
        presses.clear();
        run->formatPressesDone = 0;
    }
}

}  // namespace velloran
