#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/PanelHost.h"
#include "EditorLogic/InsertionPlan.h"
#include "EditorLogic/NativePastePlan.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/EditorDocumentState.h"
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// What a successful insertion left behind.
struct SafeInsertReport {
    UTF16Range range;  // where the content now stands: the start of the replaced range, the inserted length
    int64_t attachmentCountBefore = 0;  // as Notes counts them by script
    int64_t attachmentCountAfter = 0;
    bool outsideMatches = true;  // the note outside the inserted stretch is unchanged
    int64_t omittedAttachments = 0;  // of the plan
    int64_t undoOperations = 0;      // how many ⌘Z take the whole insertion back

    bool operator==(const SafeInsertReport&) const = default;
};

// A note's attachment count as Notes gives it by script, asked for ahead of the write that needs it before
// its paste: the script takes some hundred milliseconds, which the user's keys, held for the write, would
// otherwise wait for. Filled on the main loop.
struct AttachmentCountAhead {
    std::string uuid;
    uint64_t editsSent = 0;  // the actions' edits sent as it was asked for: one sent since may add one
    std::optional<int64_t> count;  // once counted
    bool ended = false;  // counted, or the count failed
};

// How a waiting caller gives up on a write without cancelling its task: a cancelled task ends its waits
// at once and may not take its edits back, while a stopped run fails at its next step like any failed
// run, undoing what it did. Once stopped, no first edit starts. Any thread may stop it; the main thread
// reads it.
class InsertStop {
public:
    // `abandoned`: the edit held the user's keys past their limit; `stopped`: the editor stopped under it
    // (paused, turned off); `undoKey`: the user pressed ⌘Z while it wrote.
    enum class Reason { timedOut, quitting, abandoned, stopped, undoKey };

    static constexpr std::string_view timedOutMessage = "写入已超时，请检查当前笔记。";
    static constexpr std::string_view quittingMessage = "Quorvel 正在退出，写入已停止，请检查当前笔记。";
    static constexpr std::string_view abandonedMessage = "写入迟迟没有完成，已放弃。";
    static constexpr std::string_view stoppedMessage = "写入已停止，请检查当前笔记。";
    static constexpr std::string_view undoKeyMessage = "按下了 ⌘Z，写入已停止。";

    // How far the write got, marked by the write as it goes, so that whoever stops it can tell what
    // stands without waiting for its end (a quit whose share runs out). A mark is made before the step it
    // names, with no wait between them: a write may have done less than its mark says, never more, and
    // once stopped it passes no further mark but the last: its edits taken back, the note read as before.
    enum class Progress { untouched, edited, placed, takenBack };

    // Only the first reason counts.
    void stop(Reason reason);
    std::optional<Reason> reason() const;
    // WRITE_FAILED with the reason's message once stopped.
    void throwIfStopped() const;
    static VelloranError error(Reason reason);

    // Marked by the write, which holds its stop as const; marks only go forward.
    void reach(Progress progress) const;
    Progress progress() const;
    // The UUID of the note the write changes, marked once the write knows it.
    void writesTo(const std::string& uuid) const;
    std::optional<std::string> note() const;

private:
    // -1 while running, else the reason's value.
    std::atomic<int> reason_{-1};
    mutable std::atomic<int> progress_{static_cast<int>(Progress::untouched)};
    mutable std::mutex noteLock_;
    mutable std::optional<std::string> note_;
};

// Puts rendered content into the focused Notes body by driving Notes itself (selection, a pasted HTML
// through a borrowed pasteboard, Notes' own paragraph commands, native images and dividers), proves
// at every step that only this run changed the note and that Notes shows and stores what was meant, and
// takes its own edits back with ⌘Z when anything fails after the first one. Main thread only; the
// callers keep to one run at a time. The actions and panels must outlive the inserter.
class SafeInserter {
public:
    static constexpr std::string_view writingMessage = "正在写入，请不要操作键盘";
    // In its place while keys typed meanwhile wait for the run: typing does no harm then.
    static constexpr std::string_view writingKeysWaitMessage = "正在写入…";
    // In its place once the text is placed, until the checks after it end.
    static constexpr std::string_view checkingMessage = "正在写入：内容已放好，正在核对，可以继续输入";
    static constexpr std::string_view cursorInTableMessage = "请将模板的 {{cursor}} 放在表格外的正文中。";
    static constexpr std::string_view noScriptIDMessage = "无法确认附件数量。";
    static constexpr std::string_view notSyncedMessage = "笔记内容与格式尚未同步，请稍后重试。";
    static constexpr std::string_view attachmentsChangedMessage = "写入后的附件或原有格式校验失败。";
    static constexpr std::string_view tablesUncheckableMessage = "无法核对插入表格。";
    static constexpr std::string_view tableMismatchMessage = "插入表格的位置或单元格内容不一致。";
    static constexpr std::string_view formatsMissingMessage = "插入的原生格式校验失败。";
    // The user typed on after the text was placed, without a pause in which Notes could save the note.
    static constexpr std::string_view typedOnMessage = "插入后一直在输入，没能核对插入的内容。";
    static constexpr std::string_view sectionWhat = "唯一的小节标题";
    static constexpr std::string_view notesStartedAgainMessage = "备忘录重新启动了，这次写入没有进行。";
    // How long the stored note may take to show the body's text.
    static constexpr auto stateMatchingWait = std::chrono::seconds(4);
    static constexpr auto stateMatchingPoll = std::chrono::milliseconds(50);
    // A count taken ahead is waited for as long as the script may take, then counted afresh.
    static constexpr auto countAheadWait = std::chrono::seconds(6);
    static constexpr auto countAheadPoll = std::chrono::milliseconds(10);
    // How long a run waits for the user to bring Notes back to the front, past the read-back's deadline
    // or before taking back what it changed: a look at another application. The hold on the user's keys
    // gives up sooner.
    static constexpr auto notesAwayWait = std::chrono::seconds(30);
    // Keys typed on after the text was placed keep Notes from saving the note as the body shows it: the
    // checks wait this long at most for a pause in them.
    static constexpr auto typingOnWait = std::chrono::seconds(30);
    // A stored modification date this close to the caller's counts as the same.
    static constexpr auto modifiedTolerance = std::chrono::milliseconds(1500);

    // `userInputSerial` counts real key presses into a Notes body (0 once the key monitor is gone);
    // `inputMonitoring` tells whether that counter is fed at all.
    SafeInserter(EditorActions& actions, PanelHost& panels, std::function<int64_t()> userInputSerial,
                 std::function<bool()> inputMonitoring);
    SafeInserter(const SafeInserter&) = delete;
    SafeInserter& operator=(const SafeInserter&) = delete;

    // The last run, when it succeeded; none during a run and after a failed one.
    const std::optional<SafeInsertReport>& lastReport() const { return lastReport_; }

    // Called once a run's text is on screen and its caret placed: what is left are checks that only
    // read, and the user's keys need not wait for them.
    std::function<void()> textPlaced;
    // Where the keys the user typed into the note during a run go: the caret as placed, said just before
    // textPlaced; or, for a run that ends without placing its text, the caret as the run found it, said
    // as it ends (whatever it changed taken back, or the note to be checked).
    std::function<void(const NotePlace&)> keysGo;
    // Whether keys the user typed wait for the run: the message beside the caret says so then, and the
    // run's own message does not take its place.
    std::function<bool()> keysWait;
    // Whether keys the user would type now wait for the run: its message then asks nobody not to type.
    std::function<bool()> typingWaits;
    // Stops the running run as an InsertStop would: it fails at its next step and takes back what it
    // wrote. Whether a run was there to take itself back (one already failing is). Once its text is placed
    // it takes nothing back, and only keeps why its checks are to end (the caller cancels them).
    bool takeBack(InsertStop::Reason reason);
    // A run's text is placed: keeps why its checks are to end (the caller cancels them). Whether it was.
    bool stopChecks(InsertStop::Reason reason);
    // A run changed the note and has not placed its text yet: Notes shows the paste whatever the user
    // does, and what the run changed is to be read back and placed, or taken back, once Notes is in front
    // again.
    bool changedUnplaced() const;
    // A run goes on and has changed nothing in Notes yet: it is in its preflight.
    bool changedNothing() const;
    // A run goes on, whether or not it was stopped.
    bool running() const { return carryingOut_; }
    // The phase of the run going on ("paste", "readback", …), empty before its paste and when none runs.
    std::string phase() const;
    // Quorvel quits: a run stopped for it ends by `by`, not waiting for the user past it.
    void quitBy(Clock::TimePoint by) { quitBy_ = by; }
    // Called as a run's frame goes, however it ended: what it does calls no inserter.
    std::function<void()> runEnded;

    // Replaces `range` of the snapshot's body by the plan. `block`: the content starts on a line of its
    // own. `labOnly` keeps the edits to live-test notes and adds diagnostics to failure messages.
    // `stop`, when given, lets the caller give up on the run (see InsertStop). `countedAhead`, when given
    // for the note as it stood until the snapshot, is the count of its attachments before the paste, once
    // it ends; without one, or when it failed, the run counts them itself.
    Task<void> insert(EditorSnapshot snapshot, UTF16Range range, NativePastePlan plan, bool block, bool labOnly,
                      std::shared_ptr<const InsertStop> stop = nullptr,
                      std::shared_ptr<const AttachmentCountAhead> countedAhead = nullptr);
    // Writes Markdown at a position of the focused note `note`, as written (no template handling), after
    // checking that the note was not changed since `expectedModified`; the note's metadata afterwards.
    Task<NoteMeta> insert(std::string note, InsertPosition position, std::string content,
                          std::optional<Date> expectedModified, bool labOnly,
                          std::shared_ptr<const InsertStop> stop = nullptr);

    // The stored state of the snapshot's note once it shows the snapshot's text, while the body stays as
    // the snapshot read it (CONFLICT otherwise, also for a Notes started since with `sameNotes`);
    // READ_FAILED when it does not within 4 s.
    Task<EditorDocumentState> state(EditorSnapshot snapshot, bool sameNotes = false);
    // UNSAFE_WRITE for a replacement of `range`, which holds objects of the note: which, and how to go on.
    Task<VelloranError> replacementRefusal(EditorSnapshot snapshot, UTF16Range range);

private:
    // The working state of one run, shared by its phases.
    struct Run {
        EditorSnapshot snapshot;  // the caller's: the reference every check compares with
        UTF16Range range;  // the paste takes the line feed after it in where block content ends that line
        bool tookLineFeed = false;  // it did: the content's last line feed stands for the line's own
        NativePastePlan plan;
        bool block = false;
        bool labOnly = false;
        std::shared_ptr<const InsertStop> stop;
        std::shared_ptr<const AttachmentCountAhead> countedAhead;

        int64_t startCount = 0;  // real key presses when the run began
        uint64_t editsAtStart = 0;  // the actions' edits sent when the run began
        std::optional<EditorDocumentState> beforeState;
        std::optional<NoteMeta> meta;  // as the caller read it before the body, else as the preflight does
        std::string scriptID;
        int64_t attachmentCountBefore = 0;

        std::string prefix;        // empty, or a line feed that puts block content on its own line
        UTF16Offset prefixLength;
        std::string insertedText;  // prefix and plan text
        std::string expectedText;  // the whole body as Notes must show it now
        UTF16Offset insertedLength;  // the native inserts add theirs
        std::vector<PasteInsertion> insertions;  // the plan's last first; dividers only where Notes has them
        std::set<std::string> knownTexts;        // bodies this run produced itself
        int64_t operations = 0;                  // undoable edits so far, one ⌘Z each
        std::string phase;                       // "paste", "readback", "format", "native-insert", "cursor", "validate"
        Clock::TimePoint readBackDeadline;  // set by the read-back as it begins, when the paste has returned

        std::optional<EditorSnapshot> caretSnapshot;  // the body once the caret is placed
        std::optional<EditorDocumentState> afterState;
        int64_t attachmentCountAfter = 0;
        std::optional<NoteMeta> metaAfter;  // read after validation; the preflight's when that read failed

        // The panel's show that put the run's message up; none while another's message stands there.
        std::optional<uint64_t> panelShow;
        bool failing = false;  // the failure path runs: a stop no longer ends its prepares
        // The inserter's own stop (takeBack()); the caller's is `stop`.
        std::shared_ptr<InsertStop> takingBack = std::make_shared<InsertStop>();
        bool placed = false;  // textPlaced was called: the user may be typing on
        std::optional<InsertStop::Reason> checksStopped;  // why, when the checks after that were stopped
        bool pasteSent = false;  // Notes was told to paste: it shows the paste, in front or not
        bool stayedAway = false;  // the read-back waited for Notes in front in vain
        bool undoLost = false;  // Notes started again after the paste: no ⌘Z takes the run back
        bool offScreen = false;  // the user opened another note during the checks: the stored note is checked
        // How far the formats and native items got, so that a run going on in a Notes started again makes
        // none twice: whole formats, the presses of the one under way and how many of them were made.
        size_t formatsDone = 0;
        std::vector<std::string> formatPresses;
        size_t formatPressesDone = 0;
        size_t insertionsDone = 0;
    };

    // The whole run; the note's metadata once verified.
    Task<NoteMeta> carryOut(std::shared_ptr<Run> run);

    // Refusals, the message panel once the body reads as the caller read it, then waiting for the store,
    // the backup and the attachment count; nothing is changed.
    Task<void> preflight(std::shared_ptr<Run> run);
    // The body unchanged since the caller's snapshot (CONFLICT otherwise), then the message panel.
    void showPanel(const std::shared_ptr<Run>& run);
    // The paste, its read-back, the formats and native items, the caret; in a Notes started again
    // meanwhile, on from the read-back of what it shows, the steps already done there found done.
    Task<void> pasteAndPlace(std::shared_ptr<Run> run);
    // Selects the range and pastes the HTML, or deletes the range.
    Task<void> paste(std::shared_ptr<Run> run);
    // Waits until the body shows the expected text; puts back spaces Notes dropped at the end. A stop waits
    // for it too, while Notes is in front: the paste was sent and lands all the same.
    Task<void> readBack(std::shared_ptr<Run> run);
    // The plan's paragraph formats through Notes' commands, skipping those already in place.
    Task<void> applyFormats(std::shared_ptr<Run> run);
    // Images and dividers at their offsets, each seen in the body before the next.
    Task<void> insertNatively(std::shared_ptr<Run> run);
    // The caret where the plan asks; then the text is placed (textPlaced), and the message says the
    // user may type on.
    void placeCursor(Run& run);
    // The checks of the placed text: the stored state and the attachment count after the run, then
    // validate(), which leaves out the lines keys the user typed on since changed. The user's ⌘Z
    // reaching Notes, or another note shown, ends them, and the run stands: the text was read back on
    // screen, and what follows is the user's. The quit ends them too, and the run stands: its caller was
    // told the text went in. Any other end fails the run, saying the note is unchecked.
    Task<void> checkPlaced(std::shared_ptr<Run> run);
    Task<void> readAfter(std::shared_ptr<Run> run);
    // The stored note once Notes saved it as last shown, for a note the user left during the checks.
    Task<void> readStored(std::shared_ptr<Run> run);
    // Compares the stored note before and after: outside the stretch and the lines keys typed on since
    // changed, attachments, tables, formats; sets the report.
    Task<void> validate(std::shared_ptr<Run> run);

    // The failure path after the panel went up: logs, undoes what it safely can and throws the final
    // error.
    Task<void> fail(std::shared_ptr<Run> run, std::exception_ptr error);
    // Until Notes is in front, for as long as a look at another application lasts (notesAwayWait), or
    // until the run is stopped for the quit.
    Task<void> untilNotesInFront(const Run& run);
    // Whether the run may take its edits back at all: not cancelled, no typing, the body readable and
    // one of the run's own texts, something to undo.
    bool undoGateOpen(const Run& run, const CancellationToken& cancellation);
    // Quorvel quits with Notes behind another application: the run's edits are taken back there, ⌘Z
    // posted to Notes' process one edit at a time while the body, read where it stands, shows the run's
    // own texts. Whether it is back to the text from before the run.
    Task<bool> undoBehind(std::shared_ptr<Run> run);
    // The run's note read as Notes shows it now, in front or behind another application; none when it
    // shows another note or cannot be read.
    std::optional<EditorSnapshot> readWhereItStands(const Run& run);
    // Until when a run stopped for the quit may wait for Notes behind another application: the end of
    // the quit's share for the editor, less the time its take-back takes.
    Clock::TimePoint quitWaitEnd(const Run& run) const;
    // ⌘Z one edit at a time while the body shows the run's own texts; whether the note is confirmed back
    // as before the run.
    Task<bool> undo(std::shared_ptr<Run> run);

    // A run that failed with its text in the note, untaken back, as it last read it: the caret goes where
    // the finished run would have put it, not where a format left it, for the keys held for the run and
    // those typed next. Whether it went there.
    bool caretWhereTheTextPutsIt(Run& run);
    // Every end of a run after the panel went up: the run's message goes, not one shown since; the keys
    // held for a run that placed no caret go to its caret as it stands, else to the user's.
    void finish(Run& run);
    // A stopped run fails here, unless it is undoing its edits.
    static void throwIfStopped(const Run& run);
    // Tells the caller's stop how far the run got.
    static void reach(const Run& run, InsertStop::Progress progress);
    // Whether the run was stopped, by its caller or the inserter, for this reason.
    static bool stoppedFor(const Run& run, InsertStop::Reason reason);
    // Notes is in front as another process than the one the run began in: it started again, and its undo
    // went with the old one.
    bool notesStartedAgain(const Run& run) const;
    // The run goes on in the Notes started again, from what it shows of the note. Where that is the note
    // as before the run, the range's removal alone put back, the run fails as one that wrote nothing
    // (notesStartedAgainMessage).
    void goOnInNotesStartedAgain(Run& run);
    // The run's real key presses since it began.
    bool typedSinceStart(const Run& run) const;
    // Whether Notes shows a note other than the run's now: the user went on once the text was placed.
    bool showsAnotherNote(const Run& run);
    // Where an offset of the plan's text stands in the body once the native items are in.
    static UTF16Offset bodyPosition(const Run& run, int64_t offset);
    // Where the plan puts the caret, in the body with the native items made so far.
    static UTF16Offset plannedCaret(const Run& run);

    EditorActions& actions_;
    PanelHost& panels_;
    std::function<int64_t()> userInputSerial_;
    std::function<bool()> inputMonitoring_;
    std::optional<SafeInsertReport> lastReport_;
    // A run goes on: from the start of carryOut() until its frame goes.
    bool carryingOut_ = false;
    std::optional<Clock::TimePoint> quitBy_;
    std::weak_ptr<Run> running_;
};

}  // namespace velloran
