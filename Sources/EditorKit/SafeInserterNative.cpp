// The safe inserter's native images and dividers, and the caret after them.
#include <chrono>
#include <string>
#include <variant>

#include "EditorKit/ClipboardLoan.h"
#include "EditorKit/SafeInserter.h"
#include "EditorLogic/NativeInsertions.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Log.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr auto itemPoll = std::chrono::milliseconds(20);
constexpr auto itemWait = std::chrono::seconds(3);
// Notes saves an edit a moment after it; the stored note is compared only after this.
constexpr auto settleBeforeMatching = std::chrono::milliseconds(2500);

// The image as the paste puts it on the pasteboard: PNG and JPEG as they are, any other picture as PNG.
ClipboardLoan::Item pasteboardItem(const InlineImage& image) {
    ClipboardLoan::Item item;
    if (image.uti == PasteboardType::png || image.uti == PasteboardType::jpeg) {
        item.values[image.uti] = image.data;
        return item;
    }
    try {
        auto storable = ImageCodec::storable(std::string_view(reinterpret_cast<const char*>(image.data.data()), image.data.size()));
        item.values[storable.type.identifier] = std::vector<uint8_t>(storable.bytes.begin(), storable.bytes.end());
        return item;
    } catch (const ImageError&) {
        throw VelloranError::invalidArgument("图片格式无法识别。");
    }
}

Task<void> insertImage(EditorActions& actions, ClipboardLoan::Item item, EditorSnapshot selected, bool labOnly) {
    // The paste before, or an earlier image's, may still hold the pasteboard.
    co_await actions.environment().clipboardLoans().waitUntilReturned(PasteboardName::general);
    auto checked = actions.notesAX().checked(selected, true);
    std::vector<ClipboardLoan::Item> items{std::move(item)};
    co_await actions.paste(std::move(items), std::move(checked), labOnly);
}

}  // namespace

Task<void> SafeInserter::insertNatively(std::shared_ptr<Run> run) {
    run->phase = "native-insert";
    auto& notesAX = actions_.notesAX();
    const auto& uuid = run->snapshot.uuid;
    UTF16Offset contentStart = run->range.location + run->prefixLength;
    while (run->insertionsDone < run->insertions.size()) {
        const auto& insertion = run->insertions[run->insertionsDone];
        throwIfStopped(*run);
        auto body = notesAX.capture(uuid);
        if (body.text.utf8() != run->expectedText) throw VelloranError::conflict;
        UTF16Offset location = contentStart + UTF16Offset(insertion.offset);
        auto selected = actions_.select({location, 0_u16}, body);
        bool image = std::holds_alternative<PasteInsertion::Image>(insertion.kind);
        if (image) {
            auto item = pasteboardItem(std::get<PasteInsertion::Image>(insertion.kind).image);
            co_await insertImage(actions_, std::move(item), selected, run->labOnly);
        } else {
            std::string divider = "divider";
            co_await actions_.format(divider, selected, run->labOnly);
        }
        ++run->operations;
        ++run->insertionsDone;
        run->expectedText = Unicode::utf16Replacing(run->expectedText, location.index(), 0, insertion.inserted());
        run->knownTexts.insert(run->expectedText);
        // Unlike the read-back, a body that cannot be read now ends the run: the focus was there a moment ago.
        auto inserted = [&] {
            if (notesAX.capture(uuid).text.utf8() == run->expectedText) return true;
            throwIfStopped(*run);
            return false;
        };
        if (!co_await pollUntil(itemWait, itemPoll, inserted))
            throw VelloranError::readFailed(image ? "图片没有按预期插入。" : "分隔线没有按预期插入。");
    }
}

void SafeInserter::placeCursor(Run& run) {
    auto body = actions_.notesAX().capture(run.snapshot.uuid);
    if (body.text.utf8() != run.expectedText) throw VelloranError::conflict;
    run.insertedLength += UTF16Offset(NativeInsertions::addedLength(run.insertions));
    UTF16Offset caret = plannedCaret(run);
    run.phase = "cursor";
    run.caretSnapshot = actions_.select({caret, 0_u16}, body);
    throwIfStopped(run);
    reach(run, InsertStop::Progress::placed);
    run.placed = true;
    // What follows only checks: typing is safe again, so the keys go first, and the message says so
    // beside the caret as placed. The user's keys may have moved the text on already: the body is not
    // held to the reading.
    if (keysGo) keysGo(run.caretSnapshot->place());
    if (textPlaced) textPlaced();
    const auto& placed = *run.caretSnapshot;
    try {
        panels_.show(std::string(checkingMessage), placed, [] {});
        run.panelShow = panels_.shows();
    } catch (const std::exception&) {
        // No message asking not to type stays up.
        finish(run);
    }
}

Task<void> SafeInserter::checkPlaced(std::shared_ptr<Run> run) {
    try {
        co_await readAfter(run);
        co_await validate(run);
    } catch (const Cancelled&) {
        // The user's ⌘Z reached Notes: what follows is theirs. Any other end of the checks (the user went
        // to another application, the editor stopped) leaves them unmade, and the failure path says so.
        if (run->checksStopped != InsertStop::Reason::undoKey) throw;
        Log::info("editor", "插入已上屏，用户按下了 ⌘Z，核对中止 phase={}", run->phase);
        run->metaAfter = run->meta;
    } catch (const VelloranError& error) {
        const auto stopped = run->stop ? run->stop->reason() : std::nullopt;
        if (stopped == InsertStop::Reason::quitting) {
            // The quit has told the caller that the text went in, and leaves no time to take it back.
            Log::info("editor", "插入已上屏，退出时不再核对 phase={} code={}", run->phase, error.code);
        } else if (stopped) {
            // The caller's stop still fails the run as it asked.
            throw;
        } else if (error.code != VelloranError::conflict.code || !showsAnotherNote(*run)) {
            throw;
        } else {
            Log::info("editor", "插入已上屏，用户打开了另一条笔记，改为核对存储的笔记 phase={}", run->phase);
            run->offScreen = true;
        }
        if (!run->offScreen) run->metaAfter = run->meta;
    }
    // Notes may have changed the note around the text before the user left it: what it saved is checked
    // as the screen would have been, and a fault is told as when the user goes to another application.
    if (run->offScreen) {
        co_await readStored(run);
        co_await validate(run);
    }
}

Task<void> SafeInserter::readStored(std::shared_ptr<Run> run) {
    run->phase = "validate";
    const auto last = actions_.notesAX().lastReading(run->snapshot.uuid);
    const std::string shown = last ? last->text : run->expectedText;
    auto& clock = actions_.library().clock();
    const auto deadline = clock.monotonicNow() + stateMatchingWait;
    while (true) {
        throwIfStopped(*run);
        // One per read: detached() moves from the work it is given.
        auto read = [library = actions_.sharedLibrary(), uuid = run->snapshot.uuid] {
            return library->store().editorDocumentState(uuid);
        };
        auto stored = co_await detached(read);
        if (stored.text() == shown) {
            run->afterState = std::move(stored);
            break;
        }
        if (clock.monotonicNow() >= deadline) throw VelloranError::readFailed(std::string(notSyncedMessage));
        co_await sleepFor(stateMatchingPoll);
    }
    auto count = [library = actions_.sharedLibrary(), scriptID = run->scriptID] { return library->attachmentCount(scriptID); };
    run->attachmentCountAfter = co_await detached(count);
}

bool SafeInserter::showsAnotherNote(const Run& run) {
    try {
        return actions_.notesAX().capture().uuid != run.snapshot.uuid;
    } catch (const std::exception&) {
        return false;
    }
}

Task<void> SafeInserter::readAfter(std::shared_ptr<Run> run) {
    co_await sleepFor(settleBeforeMatching);
    throwIfStopped(*run);
    run->phase = "validate";
    // The stored note must show the body as the user's keys and clicks left it since the text was placed.
    // Notes saves it only once they pause: while they go on, the reading waits for a pause, for a while.
    auto& clock = actions_.library().clock();
    const auto start = clock.monotonicNow();
    auto deadline = start + stateMatchingWait;
    auto seen = typedSinceStart(*run) ? actions_.notesAX().capture(run->snapshot.uuid) : *run->caretSnapshot;
    while (!run->afterState) {
        const auto keys = userInputSerial_();
        try {
            run->afterState = co_await state(seen);
        } catch (const VelloranError& error) {
            if (error.code != VelloranError::conflict.code) throw;
            const auto now = clock.monotonicNow();
            if (userInputSerial_() != keys) deadline = std::min(start + typingOnWait, now + stateMatchingWait);
            if (now >= deadline) {
                if (!typedSinceStart(*run)) throw;
                throw VelloranError(VelloranError::conflict.code, std::string(typedOnMessage));
            }
            seen = actions_.notesAX().capture(run->snapshot.uuid);
        }
    }
    auto count = [library = actions_.sharedLibrary(), scriptID = run->scriptID] { return library->attachmentCount(scriptID); };
    run->attachmentCountAfter = co_await detached(count);
}

}  // namespace velloran
