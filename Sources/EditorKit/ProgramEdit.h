#pragma once

#include <functional>
#include <optional>
#include <string>

#include "EditorKit/HeldKeys.h"
#include "EditorKit/KeyMonitor.h"
#include "EditorKit/SafeInserter.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

class EditorActions;
class PanelHost;

// The one edit of the note the program makes at a time: a trigger's application, a slash command, a toolbar
// format, a skill's or the assistant's write, or an editor write for a socket client, and the safe inserter
// they write with. While a write holds the note the processing pass and the menus keep out of its way;
// while any edit runs, the user's keys wait for its end (the hold its task is given and lets go as it
// ends), or for its text to be placed, whichever comes first (this object then ends that hold): the checks
// after that only read. A write through the safe inserter whose hold is given up, or under which the user
// presses ⌘Z, takes back what it wrote before the keys go on; any other edit whose hold is given up is
// cancelled. Main loop only.
class ProgramEdit {
public:
    // The edit's task, made for its id and holding the user's keys until it ends.
    using Make = std::function<Task<void>(std::string id, HeldKeys::Hold held)>;

    ProgramEdit(EditorActions& actions, PanelHost& panels, KeyMonitor& keys);
    ~ProgramEdit();
    ProgramEdit(const ProgramEdit&) = delete;
    ProgramEdit& operator=(const ProgramEdit&) = delete;

    // A write holds the note (a trigger's application alone does not).
    bool insertionBusy() const { return insertionBusy_; }
    // An edit's task runs.
    bool isProcessing() const { return task_.has_value(); }
    bool idle() const { return !insertionBusy_ && !task_; }

    // Starts a trigger's application in `scope`; the caller has made sure that no edit runs. `note`: the
    // note the edit works in, whose keys alone wait for it; none: every note's wait.
    void startTrigger(TaskScope& scope, const std::string& note, const Make& make);
    // Starts a write in `scope`, cancelling a trigger's application that runs (its end then changes
    // nothing here). Writes never overlap, so the safe inserter has one run at a time: the caller has
    // made sure that no write holds the note.
    void startWrite(TaskScope& scope, const std::string& note, const Make& make);
    // Starts a write unless an edit runs or holds the note; whether it started.
    bool startWriteIfIdle(TaskScope& scope, const std::string& note, const Make& make);
    // The end of the edit `id`, from its task: whether it was still the current one. A write's end frees
    // the note, unless a newer edit holds it, and takes the body as it stands as already seen, unless the
    // user typed on since its text was placed.
    bool finishTrigger(const std::string& id);
    void finishWrite(const std::string& id);

    // An editor write holds the note without a task of ours; CONFLICT while another edit runs.
    void occupy();
    void release();
    // Holds the user's keys for the current edit when it has no task of ours (an editor write).
    [[nodiscard]] HeldKeys::Hold holdKeys();

    // Cancels the running edit; its task ends in its own time.
    void cancel();
    // The user's ⌘Z passes to Notes: the running edit is cancelled, and an insertion's placed text is
    // theirs to undo, so the end of its checks is no failure.
    void undoPassing();
    // The user left Notes: the edit is cancelled, unless the inserter changed the note already: that
    // write goes on once Notes is back in front, and places its text or takes back what it changed.
    void notesLeft();
    // Stops it and forgets it: an insertion takes back what it wrote and fails for `why`, anything else
    // (an insertion that has changed nothing yet too) is cancelled; nothing it does at its end changes
    // what runs next.
    void drop(InsertStop::Reason why);
    // Quorvel quits: drops the edit as drop() does, a write's waits ending by `by`.
    void quit(Clock::TimePoint by);

    // What a write's end calls to take the body as already seen: set once, by the runtime.
    std::function<void()> adoptBody;
    // What a write's start calls, so that what stands at the selection it changes makes way: set once,
    // by the runtime.
    std::function<void()> makeWay;
    // What it calls instead when the user typed on since its text was placed: the passes those keys were
    // owed did nothing while the write held the note, so one reads them now. Set once, by the runtime.
    std::function<void()> readTypedOn;

    SafeInserter& inserter() { return inserter_; }

private:
    void spawn(TaskScope& scope, const std::string& note, const Make& make, bool write);
    // The user's keys held for the latest edit, a write or not; `task` is the edit's, when it has one.
    HeldKeys::Hold holdFor(bool write, std::shared_ptr<std::optional<TaskHandle>> task, const std::string& note);
    // The inserter's text is on screen: the keys go on, and the body as it stands is taken as seen.
    void textPlaced();
    // The end of a write: the body taken as seen, unless the user typed on since its text was placed
    // (then the pass is to read those keys).
    void adoptAfterWrite();

    KeyMonitor& keys_;
    SafeInserter inserter_;
    bool insertionBusy_ = false;
    // The running edit's task and id: both or neither.
    std::optional<TaskHandle> task_;
    std::optional<std::string> id_;
    // The hold of the latest edit: its text placed, it ends.
    uint64_t heldID_ = 0;
    // The user's key count when the latest write's text was placed; none before.
    std::optional<int64_t> placedAt_;
    // Given-up holds tell it weakly.
    std::shared_ptr<ProgramEdit*> self_ = std::make_shared<ProgramEdit*>(this);
};

}  // namespace velloran
