#pragma once

// Held keys: what the user types into a Notes body while the program edits it.
//
// Holds. An edit of the note takes a hold for as long as its keys must wait: ProgramEdit gives one to each
// edit's task as it starts (the assistant's write of an answer so has it before it brings Notes back to the
// front), which lets it go as it ends, and ends it early once the safe inserter has the program's text on
// screen with its caret placed; a key the key monitor routes holds the keys typed after it until its handler
// has returned; an editor write for a socket client holds them from before it brings its note on screen until
// the user's note is back (NativeWrites); a Return on a slash menu that lists nothing while the templates
// load holds them, itself first, until the list tells what it chooses (SlashMenu). Holds overlap; a key typed
// into Notes while any lasts is swallowed and kept, and the kept keys are posted again once none is left, in
// the order they were typed; a key typed while they are on their way back through the tap goes behind them,
// also behind those of them that come back to a new hold (a Return let go to the menu routes, which holds). A
// hold that names the note its edit works in keeps only that note's keys: another note's never wait for it. A
// key that could not be given back, as the program may not post keys, passes while a hold lasts, unless keys
// of its note are kept already: it goes behind them.
//
// Where a key goes. Each kept key is bound, as it is typed, to Notes' note whose body Notes' keys go to
// (KeysTarget, as NotesAX last named it, read again when Notes' focus moved since). It is posted to Notes'
// process, never to whatever application is in front, and only while Notes shows that note; it waits for
// its own note otherwise, whichever note and application are in front, and the focus check lets it go once
// that note is back. A key typed into that note before the check waits behind it. A note is the same note
// in a Notes started again since: its keys go to the new process. Within its note a key goes to a place in
// the note's text, not to a caret of a moment: where the edit that held it left the caret (its owner says
// so as it ends, placeKeys()), else, once Notes showed another note or started again since it was typed,
// where the note stood when Notes stopped showing it; else at Notes' caret, which Notes has kept for it.
// The caret is moved there first, the place found in the note's text as it is then (TextPlace); where no
// such place is left, or Notes will not take the keys (their posts fail try after try), the keys are
// dropped and the user told what they typed. A Notes started again under the user shows their note with a
// caret of its own: the focus check that first reads it there puts that caret back where the note stood as
// the old Notes ended, unless the user or an edit moved it first, so that keys typed on right after the
// restart, held or not, land where they typed. One of ours posted to a Notes that ends before it takes it
// comes back through the tap to the Notes started in its place, which would take it at its own caret; one
// posted as the user opens another note comes back to Notes showing that one, which would take it there.
// Either is kept again, ahead of the keys of its note typed after it, and so are those of its note posted
// after it; they go once all of these are back and Notes shows their note, from its place carried through
// (after what keys posted before it put in there). One let through to a Notes that quits before the verdict
// brings it there goes with that Notes: where the Notes started in its place shows the note as last read,
// without it, it is kept again the same way. A key of a body no note could be named
// for goes only while Notes' keys still go to that sighting of it, and is dropped otherwise, with the user
// told: any other body would be the wrong one. A global hot key belongs to no note: it goes back to the
// system's event stream in its turn, where it fires. A hold may bind the keys typed while Notes shows the
// program's note, or no note known, to the note the user typed in (a socket write brings its own note on
// screen); a key typed in a note the user opened meanwhile stays that note's.
//
// Ends. Each hold ends when its owner lets it go or ends it early. It is given up 30 s after it began, at
// the 500th key held while it lasts, and when the key monitor starts again after a stop: then its owner is
// told to take its edit back (the keys wait for that, at most 10 s more, then the owner is told to stop), or
// a hold without an owner to tell simply ends. A ⌘Z typed while a hold lasts is not kept when the edit takes
// itself back for it: replayed after, it would undo a step more; further ones go the same way until the
// holds end. Keys the program may not post when they are due stay kept, waiting for the permission
// (waitingForPermission()); the focus check posts them once it is back. That wait has a hold's bounds: 30 s
// from the first post refused, or the 500th key kept meanwhile; then the kept keys are dropped, the user
// told which, and keys typed later go to Notes as typed. When the key monitor stops for good, the keys
// still kept (their note not shown, or no permission) are dropped too, the user told which: nothing would
// post them, and keys typed into their note from then on would land before them.
//
// Main loop only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/KeyFocus.h"
#include "EditorKit/KeysTarget.h"
#include "EditorKit/NotePlace.h"
#include "EditorLogic/TextPlace.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/EventTaps.h"
#include "Platform/Permissions.h"
#include "Platform/TaskQueue.h"
#include "Platform/Timer.h"

namespace velloran {

class HeldKeys {
public:
    // The user-data value of a held key posted again: "VLKEY" read as one integer, first letter highest.
    // It is the user's key, counted and handed on when it comes back through the tap.
    static constexpr int64_t heldKeyMarker = 370647188825;
    // Longer than the slowest edit seen (a template, some 15 s): an edit still holding keys by then waits
    // on something that will not come.
    static constexpr Clock::Duration holdDeadline = std::chrono::seconds(30);
    // Far more than anyone types within the deadline.
    static constexpr size_t heldKeysCap = 500;
    // How long the keys of a given-up hold wait for its edit to take back what it wrote: a handful of ⌘Z
    // and Notes saving the note.
    static constexpr Clock::Duration takeBackDeadline = std::chrono::seconds(10);

    // What the owner of a given-up hold is to do with its edit.
    enum class GiveUp { takeBack, stop };
    // Kept keys dropped: why, how many, what they typed as the user would read it, and the note they were
    // typed in when that is one named note (else empty).
    struct Dropped {
        enum class Why { noNoteNamed, noPermission, stopped, placeGone, notPosted };
        Why why = Why::noNoteNamed;
        size_t count = 0;
        std::string typed;
        std::string note;
    };
    // Keys typed while Notes' keys go to `programNote`, or to no note known, belong to `typedIn`.
    struct Binding {
        KeysTarget typedIn;
        std::string programNote;
    };
    struct HoldOptions {
        // Told when the hold is given up; a hold without it ends then.
        std::function<void(GiveUp)> givenUp;
        std::optional<Binding> bound;
        // The note the edit works in: keys typed into another never wait for it. None: every note's do.
        std::string note;
    };

    // Keeps the user's keys from Notes until it goes or end() ends it.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : keys_(std::move(other.keys_)), id_(std::exchange(other.id_, 0)) {}
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        uint64_t id() const { return id_; }
        void release();

    private:
        friend class HeldKeys;
        Hold(std::weak_ptr<HeldKeys*> keys, uint64_t id) : keys_(std::move(keys)), id_(id) {}

        std::weak_ptr<HeldKeys*> keys_;
        uint64_t id_ = 0;
    };

    HeldKeys(TaskQueue& loop, std::shared_ptr<EventPosting> posting, std::shared_ptr<Permissions> permissions,
             std::shared_ptr<KeyFocus> focus);
    // Nothing would let kept keys go after this: those that can go, go now; those a hold still keeps are
    // dropped (logged), as posting them would put them inside the edit that holds them.
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    [[nodiscard]] Hold hold(HoldOptions options = {});
    // Ends the hold now; nothing once it has ended.
    void end(uint64_t hold);
    // The keys kept for the place's note go there, where the edit that held them leaves the note: its
    // caret as placed, or as it was when the edit took back what it wrote or wrote nothing. Said before
    // the edit's hold ends.
    void placeKeys(const NotePlace& place);
    // Gives up every hold not yet given up, as its deadline would.
    void giveUpAll(std::string_view why);

    // For every key the tap sees: whether it waits, kept (the tap swallows it). `pid`: the process of the
    // Notes text area it is typed into; none when the focus is anywhere else, and then it never waits.
    // `replayed`: one of ours coming back; `hotKey`: a global hot key of the application.
    bool wait(const TappedKey& key, std::optional<int32_t> pid, bool replayed, bool hotKey);
    // The key wait() was last asked about, and kept, reached Notes all the same: it is not posted again.
    void passedLate();
    // Whether a tap sees the posted keys come back, to keep keys typed meanwhile behind them.
    void watched(bool watched);
    // Keys passed the tap unseen (the system disabled it for a moment): none of ours is known to be on
    // its way back.
    void lostSightOfReturning();

    // The focus check, having just read the note Notes shows: keys kept for it go, and those kept for
    // want of the permission once it is back. A note Notes shows afresh, having started again under the
    // user, first has its caret put back where it stood as the old Notes ended.
    void releaseWaiting();
    bool keepsKeysFor(const std::string& note) const;
    // Drops the keys kept for a note that is gone (deleted): no note would ever take them. How many.
    size_t dropKeysFor(const std::string& note);
    // Drops every kept key, telling onDropped why.
    void dropAll(Dropped::Why why);
    // The notes keys are kept for, each with its count, in the order its first key was typed; keys of a
    // body no note was named for count under an empty note.
    std::vector<std::pair<std::string, size_t>> keptPerNote() const;
    // Those of keptPerNote() that wait for a named note other than `shown`.
    std::vector<std::pair<std::string, size_t>> keptElsewhere(const std::string& shown) const;
    // Kept and not yet posted, those waiting for their note included.
    size_t count() const { return kept_.size(); }
    // Posted and not yet seen back through the tap.
    int64_t returning() const { return static_cast<int64_t>(returning_.size()); }
    bool holding() const { return !run_.holds.empty(); }
    // Keys typed during an edit wait for it now.
    bool holdingKeys() const { return holding() && !kept_.empty(); }
    // A key typed into Notes now would wait: a hold lasts, and kept keys can be given back.
    bool keepsTyping() const { return holding() && permissions_->canPostEvents(); }
    // How many kept keys could not go for want of the permission to post; 0 once they could.
    size_t waitingForPermission() const { return refused_ ? kept_.size() : 0; }
    // Nothing left that a tap keeps in order: no hold, none of ours on its way back, none to post now.
    bool settled() const { return !holding() && returning_.empty() && !postDue_; }

    // A ⌘Z typed during a hold: whether the edit holding the keys takes itself back for it.
    std::function<bool()> onUndoDuringHold;
    // holdingKeys(), waitingForPermission() or the notes keys are kept for changed. May be called inside
    // the tap's verdict: whatever reads Notes runs later.
    std::function<void()> onChanged;
    // Kept keys were dropped: their body could not be named and Notes' keys no longer go to it, they
    // waited for the permission to post past its bounds, or the key monitor stopped with them kept.
    std::function<void(const Dropped&)> onDropped;
    // settled() became true.
    std::function<void()> onSettled;

private:
    struct LiveHold {
        uint64_t id = 0;
        bool givenUp = false;
        // Keys kept while it lasts, against the cap.
        size_t keys = 0;
        HoldOptions options;
        std::unique_ptr<Timer> deadline;
    };
    // The holds that overlap, from the first one's start to the last one's end: reset whole then.
    struct Run {
        std::vector<LiveHold> holds;
        // A ⌘Z made the edit take itself back: each further one goes with it.
        bool undoTaken = false;
    };
    struct Kept {
        TappedKey key;
        // None: a hot key.
        std::optional<KeysTarget> target;
        // Notes' note switches when it was typed (KeyFocus::noteSwitches()).
        uint64_t switches = 0;
        // Where it goes, and the keys of its note after it, when not at Notes' caret.
        std::optional<NotePlace> place;
        // Tries to move the caret to its place, or to post it, that failed.
        int triesFailed = 0;
        // Typed while keys posted before it were on their way back: one of those kept again goes before it.
        bool behindReturning = false;
        // Posted once, and back to a Notes started since: what went in at its place before the restart was
        // keys posted before it, which it follows.
        bool keptAgain = false;
    };
    // One of ours the tap let through to Notes' note. It reaches Notes only once the verdict is back, and is
    // lost with a Notes that quits before that.
    struct Passed {
        Kept kept;
        // The process it went to, and its note's text as read as it passed.
        int32_t pid = 0;
        std::string text;
    };
    // A key posted and not yet seen back through the tap.
    struct Returning {
        Kept kept;
        // The process it was posted to; none: the system's event stream.
        std::optional<int32_t> pid;
        // Posted after a key of its note that came back to a Notes started since: it is kept again too, to
        // stay behind that one.
        bool keepAgain = false;
        Clock::TimePoint postedAt{};
    };
    // Well past the tap's own wait for a verdict: one of ours not back through the tap by then is not coming;
    // posted to a Notes that quit since, it went with it.
    static constexpr Clock::Duration missedAfter = std::chrono::seconds(3);
    // Tries a key is given to go in, a focus check apart: a Notes that takes no caret move nor key that
    // long will not.
    static constexpr int triesBeforeDropping = 5;

    LiveHold* find(uint64_t id);
    // Whether the hold keeps keys typed for the target: those of its note, of every note when it names
    // none, and those of a body no note was named for, which may be its note's.
    static bool keeps(const LiveHold& live, const KeysTarget& target);
    bool anyHoldKeeps(const KeysTarget& target) const;
    // Whether keys of the target wait now: a hold keeps them, or keys of their note are still on their way
    // back, to be kept again behind one of them that was.
    bool waitsNow(const KeysTarget& target) const;
    // Whether a kept key is kept by no hold, nor behind a hot key a hold keeps: one post() may send.
    bool anyFree() const;
    void expire(uint64_t id);
    void giveUp(uint64_t id, std::string_view why);
    // Where a key typed into `pid` goes now, as the holds bind it.
    KeysTarget targetFor(int32_t pid);
    bool keptFor(const KeysTarget& target) const;
    // Whether Notes' keys, as read now, go to another process than `pid` (Notes started again) or to
    // another note than `target`'s.
    bool goesElsewhere(const KeysTarget& target, int32_t pid);
    // One of ours back through the tap, let through now: remembered until its note is read again.
    std::optional<Passed> passingNow(Returning back);
    // Those of ours that passed to a Notes which quit before they reached it: where the Notes started in its
    // place shows their note as last read, without them, they are kept again, ahead of every key kept for it,
    // to go where they were typed. Each passed one goes once its note is read again.
    void keepLost();
    // Those of ours not back through the tap after missedAfter, taken off the ones on their way back.
    std::deque<Returning> missedLong();
    // Those of ours posted and never back through the tap (`missed`): those posted to a Notes that quit
    // since went with it, and are kept again, ahead of every key kept, to go where the Notes started in its
    // place shows their note as the old one left it, or at their own place; with neither, the user is told
    // what they typed. Whether any is kept again.
    bool keepMissed(std::deque<Returning> missed);
    // One of ours back through the tap waits again: before every key typed while it was on its way back.
    void keepReturned(Kept kept);
    // One of ours came back to a Notes started since it was posted or showing another note, or behind one
    // that did.
    bool keepAgain(Returning back);
    // Posts the kept keys in their order, each marked as held, to its note's process (a hot key to the
    // system), at their place; one whose note Notes does not show stays, one of a body Notes' keys no
    // longer go to is dropped. With `readNote`, where Notes' keys go is read again first.
    void post(bool readNote);
    // Before the first of the keys of a note that go now (`first`, shown by Notes): their place when not
    // at Notes' caret, the caret moved there. They go, wait for a later try (the caret could not be moved
    // this time), or their place is gone from the note.
    enum class Placed { go, wait, gone };
    Placed placeCaretFor(Kept& first);
    // Where the selection of `place` stands in the text of `shown`, a later form of the same note; none
    // where it is gone.
    static std::optional<UTF16Range> carried(const NotePlace& place, const NotePlace& shown, TextPlace::Gravity gravity);
    // Notes started again under the user shows their note with a caret of its own (at its end): until they
    // or an edit move it, it goes back where they were, so that what they type on lands there.
    void caretBackAfterRestart();
    // Drops the kept keys matching `which`, telling onDropped why.
    void drop(Dropped::Why why, const std::function<bool(const Kept&)>& which);
    void postLater();
    void logWaiting() const;
    void permissionBack();
    void tellIfChanged();
    void tellIfSettled();

    TaskQueue& loop_;
    std::shared_ptr<EventPosting> posting_;
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<KeyFocus> focus_;
    Run run_;
    uint64_t nextHold_ = 1;
    std::deque<Kept> kept_;
    // Where the last key the tap asked about was kept; none when it was not.
    std::optional<size_t> lastKept_;
    bool watched_ = false;
    // In the order they were posted.
    std::deque<Returning> returning_;
    // In the order they passed.
    std::deque<Passed> passed_;
    // A post is queued behind the verdict that kept a key.
    bool postDue_ = false;
    // The last post found no permission to post: since when the keys wait for it (its deadline), and how
    // many were kept meanwhile.
    bool refused_ = false;
    std::unique_ptr<Timer> permissionDeadline_;
    size_t keptWithoutPermission_ = 0;
    // What onChanged last told.
    struct Told {
        bool holdingKeys = false;
        size_t waitingForPermission = 0;
        std::vector<std::string> notes;
        bool operator==(const Told&) const = default;
    };
    Told told_;
    // Later tasks and the holds refer to this weakly.
    std::shared_ptr<HeldKeys*> self_ = std::make_shared<HeldKeys*>(this);
};

}  // namespace velloran
