#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/EventTaps.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/Permissions.h"
#include "Platform/TaskQueue.h"

namespace velloran {

// Watches the user's key-downs while the editor enhancement runs: counts real keystrokes in a Notes
// body, warns of Command-Z before Notes undoes, swallows the keys of an open slash menu or a registered
// shortcut and routes them, and hands every other key on shortly after Notes had it. Keys the program
// posts itself carry its marker and pass untouched. While the program edits the body (a selection of
// its own stands there between its steps), the user's keys for the body are held back and posted again
// in their order once the edit is over, to Notes' process and only while Notes' keys go to the note they
// were typed in (a key whose note could not be named goes only to the body it was typed in, else it is
// dropped and the user told; the keys of a note deleted meanwhile are dropped through dropKeysFor()). A
// hold that outlasts its deadline, or reaches its cap of keys, is given up: its edit is to take back what
// it wrote, and the keys go on once it has (or once that too outlasts its own deadline). Main thread only.
class KeyMonitor {
public:
    using KeyHandler = std::function<void(uint16_t keyCode, uint64_t modifiers)>;
    // Key code to the modifier sets registered for it.
    using Shortcuts = std::map<uint16_t, std::vector<uint64_t>>;

    // Where a key typed into a Notes body belongs: Notes' process and the note that body showed. A body
    // no note could be named for has no note but its sighting (see NotesAX::KeysGoTo); a key typed when
    // not even that was known has neither.
    struct Target {
        int32_t pid = 0;
        std::string note;
        uint64_t sighting = 0;
        bool operator==(const Target&) const = default;
    };

    // What the monitor reads of Notes for each key; the editor's accessibility reading answers it, as
    // last read: a key must not wait for Notes.
    class Focus {
    public:
        virtual ~Focus() = default;
        // Reads the focus and the composition again, now: a key about to be swallowed and routed is
        // decided on Notes as it is, since the last reading may be a focus check old.
        virtual void readAgain() = 0;
        // The Notes text area that has the keyboard focus; none when the focus is anywhere else.
        virtual std::optional<AXElement> focusedArea() = 0;
        // Whether an input method composes in that area: its marked range is absent or not empty.
        virtual bool isComposing(const AXElement& area) = 0;
        // Whether Notes is the frontmost application.
        virtual bool notesIsFrontmost() = 0;
        // The body Notes' own keys go to: kept while another application is in front, as Notes keeps its
        // focus then; none when Notes' focus is anywhere else or not known. Read again first when Notes'
        // focus moved since the last reading: a key typed the instant another note shows is that note's.
        virtual std::optional<Target> keysGoTo() = 0;
        // Reads again, now, which note Notes shows: held keys are about to go, and the last reading may
        // be from before the user opened another note.
        virtual void readNoteAgain() = 0;
    };

    // Lets Notes apply the key before the runtime reads the body again, and the tap return before a
    // routed key is handled.
    static constexpr Clock::Duration deliveryDelay = std::chrono::milliseconds(20);

    // The user-data value of a held key posted again: "VLKEY" read as one integer, first letter highest.
    // It is the user's key, counted and handed on when it comes back through the tap.
    static constexpr int64_t heldKeyMarker = 370647188825;

    // Longer than the slowest edit seen (a template, some 15 s): an edit still holding keys by then waits
    // on something that will not come.
    static constexpr Clock::Duration holdDeadline = std::chrono::seconds(30);
    // Far more than anyone types within the deadline.
    static constexpr size_t heldKeysCap = 500;
    // How long the keys of a given-up hold wait for its edit to take back what it wrote: a handful of
    // ⌘Z and Notes saving the note.
    static constexpr Clock::Duration takeBackDeadline = std::chrono::seconds(10);

    // Keeps the user's keys for the Notes body from Notes while it lives. When the last hold of the
    // monitor goes, the keys held meanwhile are posted again, in the order they were typed. A hold given
    // up (deadline, cap, a new start) does nothing any more.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : monitor_(std::move(other.monitor_)), epoch_(other.epoch_) {
            other.monitor_.reset();
        }
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Ends the hold now, before its owner goes.
        void release();

    private:
        friend class KeyMonitor;
        Hold(std::weak_ptr<KeyMonitor*> monitor, uint64_t epoch) : monitor_(std::move(monitor)), epoch_(epoch) {}

        std::weak_ptr<KeyMonitor*> monitor_;
        uint64_t epoch_ = 0;
    };

    // `eventMarker` is the user-data value of the program's own posted keys; `posting` posts held keys
    // again.
    KeyMonitor(TaskQueue& mainLoop, std::shared_ptr<EventTaps> taps, std::shared_ptr<EventPosting> posting,
               std::shared_ptr<Permissions> permissions, std::shared_ptr<Focus> focus, int64_t eventMarker);
    // The tap's handlers refer to this monitor, so the tap goes first; keys still held are posted.
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor&) = delete;
    KeyMonitor& operator=(const KeyMonitor&) = delete;

    // Installs the tap (again, when one is installed); false without Accessibility or Input Monitoring,
    // or when no tap can be made. Holds from before are given up and their keys go on.
    bool start();
    // Removes the tap; harmless without one. Keys held are posted again once no hold is left, and until
    // then the tap only keeps the keys typed into Notes behind them; counters, handlers and settings stay.
    void stop();
    // Keys whose hold ended while Notes' keys went to another note wait for their own note: posted once
    // Notes shows it again. The focus check calls this, having just read which note that is.
    void releaseWaiting();
    // Whether keys typed into the note are kept, held for an edit or waiting for the note.
    bool keepsKeysFor(const std::string& note) const;
    // Drops the keys kept for a note that is gone (deleted): no note would ever take them. How many.
    size_t dropKeysFor(const std::string& note);
    bool isStarted() const { return tap_ != nullptr && !stopping_; }

    // From now until the hold goes, a key typed into the Notes body is swallowed instead of reaching a
    // selection the program made, and kept. Holds nest. Without the permission to post events a key
    // could not be given back: then keys pass as ever.
    [[nodiscard]] Hold hold();
    // As hold(), and until this run of holds ends every key held for Notes' process while Notes' keys go
    // to `programNote`, or to no note known, is bound to the note the user typed in: the program brings
    // its own note on screen (a socket client's write), and the user's keys were meant for theirs. A key
    // typed in a note the user opened meanwhile is that note's.
    [[nodiscard]] Hold holdBoundTo(Target typedIn, std::string programNote);
    // Keys swallowed and not yet posted again, those waiting for their note included.
    size_t heldKeys() const { return held_.size(); }
    // The notes keys are kept for, each with its count, in the order its first key was typed; keys of a
    // body no note was named for count under an empty note.
    std::vector<std::pair<std::string, size_t>> keptPerNote() const;

    // Whether a key is swallowed and routed, by modifiers compared exactly as given: outside a
    // composition, one an open menu takes or a shortcut's.
    static bool routes(uint16_t code, uint64_t flags, bool menuTakes, bool composing, const Shortcuts& shortcuts);

    // Whether an open menu takes the key (the slash menu answers); none takes any without it.
    std::function<bool(uint16_t code, uint64_t flags)> menuTakes;
    Shortcuts shortcutKeys;
    // The application's global hot keys, which the system takes, not Notes: one pressed while keys wait
    // waits in line with them, then goes back to the system's event stream, where it fires.
    Shortcuts hotKeys;
    KeyHandler onKey;
    // A key that went on to Notes whose `onKey` did not come (the body lost the focus meanwhile): work
    // left to that key's pass is owed now.
    KeyHandler onKeyDropped;
    std::function<void()> onUndoWillPass;
    KeyHandler onRoute;
    // The holds were given up: the edit that held the keys is to take back what it wrote and write no
    // more. The keys wait for `takingBack`, which the handler keeps until that edit has ended; none when
    // the hold given up was already such a one (the edit then is only to stop). Without a handler the
    // keys go at once.
    std::function<void(std::optional<Hold> takingBack)> onHoldsAbandoned;
    // A ⌘Z typed into the body while a hold lasts: whether the edit holding the keys takes itself back
    // for it. Taken, the key is dropped, as are further ones until the edit is over; else it waits with
    // the others.
    std::function<bool()> onUndoDuringHold;
    // Keys began to wait for an edit, or stopped waiting: `holdingKeys()` tells which now. Called inside
    // the tap's verdict: whatever reads Notes runs later.
    std::function<void()> onHeldKeysChanged;
    // Held keys were dropped, this many: their body could not be named and Notes' keys no longer go to
    // it, so they would have landed in whatever note it shows. Whatever reads Notes runs later.
    std::function<void(size_t count)> onHeldKeysDropped;
    // Whether keys typed during an edit wait for it now.
    bool holdingKeys() const { return holds_ > 0 && !held_.empty(); }

    // Whether a key that went on to Notes is still to be handed to `onKey`.
    bool keyDeliveryDue() const { return deliveriesDue_ > 0; }
    int64_t syntheticSkipped() const { return syntheticSkipped_; }
    int64_t reenabled() const { return reenabled_; }
    int64_t userInputSerial() const { return userInputSerial_; }
    // What `userInputSerial` comes to once the keys typed so far have landed, those held for an edit and
    // those on their way back included.
    int64_t userInputSerialOnceLanded() const {
        return userInputSerial_ + static_cast<int64_t>(held_.size()) + onTheirWay_;
    }

private:
    struct HeldKey {
        TappedKey key;
        Target target;
        bool hotKey = false;
    };

    TapVerdict keyDown(const TappedKey& key);
    // Whether the key must wait behind a hold or behind held keys still on their way back.
    bool mustWait(bool replayed) const;
    // Whether the key goes to a note whose keys wait for it: typed before the focus check let them go, it
    // waits behind them.
    bool goesBehindWaiting() const;
    void tapDisabled();
    Hold holdFor(Clock::Duration deadline);
    void releaseHold(uint64_t epoch);
    // Gives up every hold and hands the edit a hold for taking back what it wrote; the caller posts the
    // held keys when no hold is left.
    void abandonHolds(const char* why);
    void expireAt(Clock::TimePoint deadline);
    // The run of holds ended or was given up: nothing of it counts any more.
    void endRun();
    // Tells `onHeldKeysChanged` when keys began or stopped waiting since it was last told.
    void heldKeysMayHaveChanged();
    // Posts the held keys again, in order, each marked as held, to its process (a hot key to the system);
    // a key whose note Notes' keys do not go to now stays, one whose body was not named is dropped unless
    // Notes' keys still go to that body. With `readNote`, where they go is read again first.
    void postHeld(bool readNote = true);
    void postHeldLater();
    // Logs the keys that wait for their notes, each note with its count.
    void logWaiting() const;
    // Whether every key still held waits for a note Notes does not show: what postHeld() leaves.
    bool onlyWaitingHeld() const;
    // The last key's swallow came too late: it reached Notes.
    void passedLate();
    // Calls the handler after the delivery delay, unless the monitor has gone; with `whileFocused`, only
    // when a Notes text area still has the focus then. `step` lasts until the handler has returned.
    void deliverLater(const KeyHandler KeyMonitor::*handler, uint16_t code, uint64_t modifiers, bool whileFocused,
                      std::optional<Hold> step);

    TaskQueue& mainLoop_;
    std::shared_ptr<EventTaps> taps_;
    std::shared_ptr<EventPosting> posting_;
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<Focus> focus_;
    int64_t eventMarker_;
    std::unique_ptr<EventTap> tap_;
    // Stopped while an edit holds keys: the tap is kept until they have gone.
    bool stopping_ = false;
    int64_t syntheticSkipped_ = 0;
    int64_t reenabled_ = 0;
    int64_t userInputSerial_ = 0;
    int holds_ = 0;
    // The keys held since this run of holds began, against `heldKeysCap`.
    size_t heldThisRun_ = 0;
    // Counts runs of holds; a hold of an earlier run has ended or was given up.
    uint64_t epoch_ = 0;
    // The run of holds is the one handed out for taking an abandoned edit back.
    bool takingBack_ = false;
    // Where the keys held in this run belong while Notes shows the program's note, when a hold said so.
    struct Binding {
        Target typedIn;
        std::string programNote;
    };
    std::optional<Binding> boundTo_;
    // A ⌘Z of this run of holds made its edit take itself back.
    bool undoTaken_ = false;
    bool abandoning_ = false;
    bool heldKeysTold_ = false;
    std::deque<HeldKey> held_;
    bool lastHeld_ = false;  // the last key seen went to `held_`
    // Held keys posted again that the tap has not seen back yet: a key typed meanwhile goes behind them.
    int64_t onTheirWay_ = 0;
    // Keys passed to Notes whose `onKey` is still to come.
    int64_t deliveriesDue_ = 0;
    // Deliveries still waiting hold it weakly, and do nothing once the monitor has gone.
    std::shared_ptr<KeyMonitor*> self_ = std::make_shared<KeyMonitor*>(this);
};

}  // namespace velloran
