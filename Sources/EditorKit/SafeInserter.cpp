// The safe inserter's run: its preflight, the paste, the checks of the stored note, and the ends of a run.
#include "EditorKit/MenuCatalog.h"
#include "EditorKit/SafeInserter.h"
#include "EditorLogic/NativeInsertions.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/Desktop/SystemInformation.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"
#include "Platform/UniformType.h"

namespace velloran {

namespace {

constexpr char16_t objectReplacement = u'\uFFFC';

// What of the note stands in `range` as an object a replacement would delete, named as Notes shows it.
std::vector<std::string> heldIn(const EditorDocumentState& state, UTF16Range range) {
    std::vector<std::string> names;
    auto add = [&](const char* name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    for (const auto& run : state.runs()) {
        if (!run.attachmentUTI || run.range.location >= range.end() || range.location >= run.range.end()) continue;
        const std::string& type = *run.attachmentUTI;
        if (type.ends_with(".hashtag")) add("标签");
        else if (type.ends_with("inlinetextattachment.link")) add("笔记链接");
        else if (type == "com.apple.notes.table") add("表格");
        else if (type.ends_with(".dividerline")) add("分隔线");
        else if (auto uti = UniformType::fromIdentifier(type); uti && uti->conforms(UniformType::image())) add("图片");
        else add("附件");
    }
    return names;
}

// The same text, selection and no composition as the reference reading.
bool showsAsRead(const EditorSnapshot& fresh, const EditorSnapshot& reference) {
    return fresh.text == reference.text && fresh.selection == reference.selection && !fresh.isComposing();
}

ClipboardLoan::Item htmlItem(std::string_view html) {
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::html)] = std::vector<uint8_t>(html.begin(), html.end());
    return item;
}

// Block content ends with its own line feed. Where it ends a line that has text, that line's line feed
// would follow it as an empty line: the content takes its place.
bool takesLineFeedAfter(std::u16string_view units, UTF16Range range, std::string_view inserted) {
    auto end = range.end().index();
    return inserted.ends_with('\n') && end >= 1 && end < units.size() && units[end] == u'\n' &&
           units[end - 1] != u'\n';
}

// The run's keystroke check in the caller's place for as long as it lives; the caller's back after.
// Giving the caller's back is right only if no other run lent the slot meanwhile: runs never overlap
// (the program makes one write at a time), and `running` says that one runs. `ended` is told as it goes.
class GuardLoan {
public:
    GuardLoan(std::function<void()>& slot, std::function<void()> check, bool& running, const std::function<void()>& ended)
        : slot_(slot), saved_(std::move(slot)), running_(running), ended_(ended) {
        assert(!running_);
        running_ = true;
        slot_ = std::move(check);
    }
    ~GuardLoan() {
        slot_ = std::move(saved_);
        running_ = false;
        if (ended_) ended_();
    }
    GuardLoan(const GuardLoan&) = delete;
    GuardLoan& operator=(const GuardLoan&) = delete;

private:
    std::function<void()>& slot_;
    std::function<void()> saved_;
    bool& running_;
    const std::function<void()>& ended_;
};

std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

void InsertStop::stop(Reason reason) {
    int running = -1;
    reason_.compare_exchange_strong(running, static_cast<int>(reason));
}

std::optional<InsertStop::Reason> InsertStop::reason() const {
    int value = reason_.load();
    if (value < 0) return std::nullopt;
    return static_cast<Reason>(value);
}

void InsertStop::throwIfStopped() const {
    if (auto why = reason()) throw error(*why);
}

VelloranError InsertStop::error(Reason reason) {
    switch (reason) {
        case Reason::timedOut: return VelloranError::writeFailed(std::string(timedOutMessage));
        case Reason::quitting: return VelloranError::writeFailed(std::string(quittingMessage));
        case Reason::abandoned: return VelloranError::writeFailed(std::string(abandonedMessage));
        case Reason::stopped: return VelloranError::writeFailed(std::string(stoppedMessage));
        case Reason::undoKey: return VelloranError::writeFailed(std::string(undoKeyMessage));
    }
    return VelloranError::writeFailed(std::string(timedOutMessage));
}

void InsertStop::reach(Progress progress) const {
    int now = progress_.load();
    while (now < static_cast<int>(progress) && !progress_.compare_exchange_weak(now, static_cast<int>(progress))) {
    }
}

InsertStop::Progress InsertStop::progress() const { return static_cast<Progress>(progress_.load()); }

void InsertStop::writesTo(const std::string& uuid) const {
    std::lock_guard held(noteLock_);
    note_ = uuid;
}

std::optional<std::string> InsertStop::note() const {
    std::lock_guard held(noteLock_);
    return note_;
}

SafeInserter::SafeInserter(EditorActions& actions, PanelHost& panels, std::function<int64_t()> userInputSerial,
                           std::function<bool()> inputMonitoring)
    : actions_(actions),
      panels_(panels),
      userInputSerial_(std::move(userInputSerial)),
      inputMonitoring_(std::move(inputMonitoring)) {}

Task<void> SafeInserter::insert(EditorSnapshot snapshot, UTF16Range range, NativePastePlan plan, bool block,
                                bool labOnly, std::shared_ptr<const InsertStop> stop,
                                std::shared_ptr<const AttachmentCountAhead> countedAhead) {
    auto run = std::make_shared<Run>();
    run->snapshot = std::move(snapshot);
    run->range = range;
    run->plan = std::move(plan);
    run->block = block;
    run->labOnly = labOnly;
    run->stop = std::move(stop);
    run->countedAhead = std::move(countedAhead);
    co_await carryOut(std::move(run));
}

bool SafeInserter::takeBack(InsertStop::Reason reason) {
    // Once placed, the text is the user's to undo: keys typed since may stand in it.
    if (stopChecks(reason)) return false;
    auto run = running_.lock();
    if (!run) return false;
    run->takingBack->stop(reason);
    return true;
}

bool SafeInserter::stopChecks(InsertStop::Reason reason) {
    auto run = running_.lock();
    if (!run || !run->placed) return false;
    if (!run->checksStopped) run->checksStopped = reason;
    return true;
}

bool SafeInserter::changedUnplaced() const {
    auto run = running_.lock();
    return run && run->operations > 0 && !run->placed;
}

std::string SafeInserter::phase() const {
    auto run = running_.lock();
    return run ? run->phase : std::string();
}

bool SafeInserter::changedNothing() const {
    auto run = running_.lock();
    return run && run->phase.empty();
}

Task<NoteMeta> SafeInserter::carryOut(std::shared_ptr<Run> run) {
    lastReport_.reset();
    running_ = run;
    run->startCount = userInputSerial_();
    run->editsAtStart = actions_.editsSent();
    // The check refers to this inserter: it leaves the actions with the run's frame, however that ends.
    GuardLoan guard(
        actions_.writeInputGuard,
        [this, run] {
            if (typedSinceStart(*run)) throw VelloranError::conflict;
            throwIfStopped(*run);
        },
        carryingOut_, runEnded);
    std::exception_ptr refused;
    try {
        co_await preflight(run);
        // The preflight awaited: the user may have typed meanwhile.
        if (!showsAsRead(actions_.notesAX().capture(run->snapshot.uuid), run->snapshot)) throw VelloranError::conflict;
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        bool startedAgain = notesStartedAgain(*run);
        // Notes started again shows the note afresh, its caret where it puts it: the keys typed for the
        // run go where the user typed them.
        if (startedAgain) co_await actions_.putCaretBack(run->snapshot, false);
        finish(*run);
        if (startedAgain) throw VelloranError::writeFailed(std::string(notesStartedAgainMessage));
        std::rethrow_exception(refused);
    }
    std::exception_ptr failure;
    try {
        co_await pasteAndPlace(run);
        co_await checkPlaced(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure path always ends the run by throwing.
    if (failure) co_await fail(run, failure);
    finish(*run);
    co_return run->metaAfter.value_or(*run->meta);
}

Task<void> SafeInserter::preflight(std::shared_ptr<Run> run) {
    const auto& snapshot = run->snapshot;
    if (run->plan.cursorInTable) throw VelloranError::invalidArgument(std::string(cursorInTableMessage));
    EditorSnapshot::validate(run->range, snapshot.text);
    auto replaced = snapshot.text.units().substr(run->range.location.index(), run->range.length.index());
    if (replaced.find(objectReplacement) != std::u16string_view::npos) {
        auto refusal = co_await replacementRefusal(snapshot, run->range);
        throw refusal;
    }
    // The waits below can take seconds (Notes saves late): the user sees the write taken before them.
    showPanel(run);
    // Notes started again meanwhile ends the run at once: its keys then go where the user typed them.
    run->beforeState = co_await state(snapshot, true);
    co_await actions_.prepare(snapshot, run->labOnly);
    if (!run->meta) {
        // Off the main loop, as every read of the database.
        auto read = [library = actions_.sharedLibrary(), uuid = snapshot.uuid] { return library->store().metaForUUID(uuid); };
        run->meta = co_await detached(read);
    }
    if (!run->meta->ref.scriptID) throw VelloranError::readFailed(std::string(noScriptIDMessage));
    run->scriptID = *run->meta->ref.scriptID;
    std::optional<int64_t> counted;
    const auto& ahead = run->countedAhead;
    if (ahead && ahead->uuid == snapshot.uuid && ahead->editsSent == actions_.editsSent()) {
        auto ended = [&ahead] { return ahead->ended; };
        co_await pollUntil(countAheadWait, countAheadPoll, ended);
        counted = ahead->count;
    }
    if (!counted) {
        auto count = [library = actions_.sharedLibrary(), scriptID = run->scriptID] { return library->attachmentCount(scriptID); };
        counted = co_await detached(count);
    }
    run->attachmentCountBefore = *counted;
    // The last moment before anything is shown or changed.
    throwIfStopped(*run);
}

void SafeInserter::showPanel(const std::shared_ptr<Run>& run) {
    auto& notes = actions_.notesAX();
    auto fresh = notes.capture(run->snapshot.uuid);
    if (!showsAsRead(fresh, run->snapshot)) throw VelloranError::conflict;
    if (keysWait && keysWait()) return;
    bool typingWaitsNow = typingWaits && typingWaits();
    panels_.show(std::string(typingWaitsNow ? writingKeysWaitMessage : writingMessage), fresh, notes);
    run->panelShow = panels_.shows();
}

Task<void> SafeInserter::paste(std::shared_ptr<Run> run) {
    run->phase = "paste";
    const auto& snapshot = run->snapshot;
    auto& range = run->range;
    const auto& plan = run->plan;
    auto units = snapshot.text.units();
    bool midLine = range.location >= 1_u16 && units[range.location.index() - 1] != u'\n';
    run->prefix = run->block && midLine ? "\n" : "";
    run->prefixLength = UTF16Offset(Unicode::utf16Length(run->prefix));
    run->insertedText = run->prefix + plan.text;
    run->tookLineFeed = run->block && takesLineFeedAfter(units, range, run->insertedText);
    if (run->tookLineFeed) ++range.length;
    run->expectedText = snapshot.text.replacing(range, run->insertedText);
    run->insertedLength = UTF16Offset(Unicode::utf16Length(run->insertedText));
    bool dividers = actions_.desktop().systemInformation->operatingSystemVersion().major >= MenuCatalog::dividerSystem;
    run->insertions = NativeInsertions::toInsert(plan, dividers);
    run->knownTexts = {run->expectedText};

    auto current = actions_.notesAX().checked(snapshot, true);
    auto selected = actions_.select(range, current);
    if (!range.isEmpty()) {
        // The range goes first, through accessibility: Notes joins the paste and the commands after it
        // to that edit's undo group until the user's next input, so one ⌘Z takes the whole insertion back.
        auto emptied = snapshot.text.replacing(range, "");
        run->knownTexts.insert(emptied);
        co_await actions_.prepare(selected, run->labOnly);
        reach(*run, InsertStop::Progress::edited);
        auto sentBefore = actions_.editsSent();
        try {
            selected = actions_.replace(range, "", selected);
        } catch (...) {
            // A deletion that Notes made but did not show as asked is still one to take back.
            try {
                if (actions_.notesAX().capture(snapshot.uuid).text.utf8() == emptied) run->operations = 1;
            } catch (const std::exception&) {
                // The failure of the deletion is the one to report. Sent, it is taken back once the body
                // reads again (the user left Notes as it went), if the body shows it then.
                if (actions_.editsSent() != sentBefore) run->operations = 1;
            }
            throw;
        }
        run->operations = 1;
    }
    if (!run->insertedText.empty()) {
        auto html = run->prefix.empty() ? plan.html : replacingAll(plan.html, "<body>", "<body><br>");
        std::vector<ClipboardLoan::Item> items{htmlItem(html)};
        reach(*run, InsertStop::Progress::edited);
        co_await actions_.paste(std::move(items), selected, run->labOnly);
        run->pasteSent = true;
        ++run->operations;
    }
}

Task<void> SafeInserter::pasteAndPlace(std::shared_ptr<Run> run) {
    // Notes started again more often than this during one write does not settle.
    constexpr int restartsGoneOnWith = 3;
    bool pasted = false;
    for (int restarts = 0;; ++restarts) {
        std::exception_ptr failure;
        try {
            if (!pasted) co_await paste(run);
            pasted = true;
            co_await readBack(run);
            co_await applyFormats(run);
            co_await insertNatively(run);
            placeCursor(*run);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (restarts == restartsGoneOnWith || run->failing || !notesStartedAgain(*run)) std::rethrow_exception(failure);
        // What the old process saved is all there is of the paste: it is not sent again.
        pasted = true;
        goOnInNotesStartedAgain(*run);
    }
}

bool SafeInserter::notesStartedAgain(const Run& run) const {
    auto notes = NotesFocus::pid(*actions_.desktop().workspace);
    return notes && *notes != run.snapshot.pid;
}

void SafeInserter::goOnInNotesStartedAgain(Run& run) {
    auto body = actions_.notesAX().capture(run.snapshot.uuid);
    run.snapshot.pid = body.pid;
    run.snapshot.element = body.element;
    const auto& before = run.snapshot.text;
    if (body.text != before && !run.range.isEmpty() && body.text.utf8() == before.replacing(run.range, ""))
        body = actions_.replace({run.range.location, 0_u16}, before.slice(run.range), body);
    if (body.text == before) {
        // The paste went with the old process before Notes saved it: nothing of the run is in the note,
        // and the range it selected for the paste is no place of the user's to go back to.
        actions_.notesAX().restartedAt(run.snapshot.place());
        run.operations = 0;
        throw VelloranError::writeFailed(std::string(notesStartedAgainMessage));
    }
    run.undoLost = true;
}

void SafeInserter::finish(Run& run) {
    if (run.panelShow && panels_.isVisible() && panels_.shows() == *run.panelShow) panels_.hide();
    run.panelShow.reset();
    // Placed, its keys went on at the caret: those typed since are at Notes' own.
    if (!run.placed && keysGo) keysGo(run.caretSnapshot ? run.caretSnapshot->place() : run.snapshot.place());
}

void SafeInserter::throwIfStopped(const Run& run) {
    if (run.failing) return;
    run.takingBack->throwIfStopped();
    if (run.stop) run.stop->throwIfStopped();
}

void SafeInserter::reach(const Run& run, InsertStop::Progress progress) {
    if (run.stop) run.stop->reach(progress);
}

bool SafeInserter::stoppedFor(const Run& run, InsertStop::Reason reason) {
    return run.takingBack->reason() == reason || (run.stop && run.stop->reason() == reason);
}

bool SafeInserter::typedSinceStart(const Run& run) const { return userInputSerial_() != run.startCount; }

UTF16Offset SafeInserter::bodyPosition(const Run& run, int64_t offset) {
    // The plan counts its offsets in plain units of the content.
    return run.range.location + run.prefixLength + UTF16Offset(NativeInsertions::shift(offset, run.insertions));
}

UTF16Offset SafeInserter::plannedCaret(const Run& run) {
    // Without a caret marker the caret ends after the content: before a last line feed that took the
    // place of the line's own, so that it stays on the content's last line.
    int64_t end = static_cast<int64_t>(Unicode::utf16Length(run.plan.text)) - (run.tookLineFeed ? 1 : 0);
    int64_t cursor = run.plan.cursorUTF16.value_or(end);
    // The items go in last first: those made are the first of the list.
    std::vector<PasteInsertion> made(run.insertions.begin(), run.insertions.begin() + static_cast<std::ptrdiff_t>(run.insertionsDone));
    return run.range.location + run.prefixLength + UTF16Offset(NativeInsertions::shift(cursor, made));
}

Task<VelloranError> SafeInserter::replacementRefusal(EditorSnapshot snapshot, UTF16Range range) {
    auto read = [library = actions_.sharedLibrary(), uuid = snapshot.uuid] {
        return library->store().editorDocumentState(uuid);
    };
    std::vector<std::string> held;
    try {
        auto stored = co_await detached(read);
        if (stored.text() == snapshot.text.utf8()) held = heldIn(stored, range);
    } catch (const std::exception&) {
        // Named as any object of the note below.
    }
    std::string names;
    for (const auto& name : held) names += (names.empty() ? "" : "、") + name;
    if (names.empty()) names = "附件、表格或笔记链接";
    const char* them = held.size() == 1 ? "它" : "它们";
    co_return VelloranError(VelloranError::unsafeWrite({}).code,
                            "没有写入：要替换的内容里有" + names + "，替换会把" + them + "删掉。请先在备忘录里把" + them +
                                "移出要替换的部分，再写入。");
}

Task<EditorDocumentState> SafeInserter::state(EditorSnapshot snapshot, bool sameNotes) {
    auto& clock = actions_.library().clock();
    auto deadline = clock.monotonicNow() + stateMatchingWait;
    auto cancellation = co_await currentCancellation();
    while (true) {
        cancellation.throwIfCancelled();
        auto fresh = actions_.notesAX().capture(snapshot.uuid);
        if (!showsAsRead(fresh, snapshot) || (sameNotes && fresh.pid != snapshot.pid)) throw VelloranError::conflict;
        auto read = [library = actions_.sharedLibrary(), uuid = snapshot.uuid] {
            return library->store().editorDocumentState(uuid);
        };
        auto stored = co_await detached(read);
        if (stored.text() == snapshot.text.utf8()) co_return stored;
        if (clock.monotonicNow() >= deadline) throw VelloranError::readFailed(std::string(notSyncedMessage));
        co_await sleepFor(stateMatchingPoll);
    }
}

}  // namespace velloran
