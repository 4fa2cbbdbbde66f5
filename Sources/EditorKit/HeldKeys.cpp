#include "EditorKit/HeldKeys.h"

#include <algorithm>
#include <iterator>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The sign of a key that types no character.
std::string signOf(uint16_t keyCode) {
    switch (keyCode) {
        case USKeyboard::returnKey: return "⏎";
        case USKeyboard::keypadEnter: return "⌤";
        case USKeyboard::tab: return "⇥";
        case USKeyboard::deleteBackward: return "⌫";
        case USKeyboard::deleteForward: return "⌦";
        case USKeyboard::escape: return "⎋";
        case USKeyboard::leftArrow: return "←";
        case USKeyboard::rightArrow: return "→";
        case USKeyboard::downArrow: return "↓";
        case USKeyboard::upArrow: return "↑";
    }
    return "□";
}

// What the keys typed, as the user would read it: each key's characters, or its sign, after the signs of
// the modifiers held with it.
std::string typedBy(const std::vector<TappedKey>& keys) {
    std::string typed;
    for (const auto& key : keys) {
        if (key.flags & EventFlags::control) typed += "⌃";
        if (key.flags & EventFlags::option) typed += "⌥";
        if (key.flags & EventFlags::command) typed += "⌘";
        std::optional<std::u16string> characters = key.characters;
        if (key.characters.empty()) characters = USKeyboard::characters(key.keyCode, (key.flags & EventFlags::shift) != 0);
        typed += characters && !characters->empty() ? Unicode::fromUTF16(*characters) : signOf(key.keyCode);
    }
    return typed;
}

// The log's word for why kept keys were dropped.
std::string_view reasonOf(HeldKeys::Dropped::Why why) {
    switch (why) {
        case HeldKeys::Dropped::Why::noNoteNamed: return "no-note";
        case HeldKeys::Dropped::Why::noPermission: return "permission";
        case HeldKeys::Dropped::Why::stopped: return "stopped";
        case HeldKeys::Dropped::Why::placeGone: return "place-gone";
        case HeldKeys::Dropped::Why::notPosted: return "not-posted";
    }
    return "other";
}

}  // namespace

HeldKeys::Hold& HeldKeys::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        keys_ = std::move(other.keys_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void HeldKeys::Hold::release() {
    if (auto keys = keys_.lock()) (*keys)->end(id_);
    keys_.reset();
}

HeldKeys::HeldKeys(TaskQueue& loop, std::shared_ptr<EventPosting> posting, std::shared_ptr<Permissions> permissions,
                   std::shared_ptr<KeyFocus> focus)
    : loop_(loop), posting_(std::move(posting)), permissions_(std::move(permissions)), focus_(std::move(focus)) {}

HeldKeys::~HeldKeys() {
    // Whoever would be told is going too.
    onChanged = nullptr;
    onDropped = nullptr;
    onSettled = nullptr;
    permissionDeadline_.reset();
    // Nothing lets kept keys go after this: those that can go, go now. Those an edit still holds would
    // land inside it, and are dropped.
    post(true);
    dropAll(Dropped::Why::stopped);
}

HeldKeys::Hold HeldKeys::hold(HoldOptions options) {
    uint64_t id = nextHold_++;
    std::weak_ptr<HeldKeys*> weak = self_;
    auto deadline = Timer::oneShot(loop_, holdDeadline, [weak, id] {
        if (auto self = weak.lock()) (*self)->expire(id);
    });
    run_.holds.push_back({.id = id, .options = std::move(options), .deadline = std::move(deadline)});
    tellIfChanged();
    return Hold(self_, id);
}

HeldKeys::LiveHold* HeldKeys::find(uint64_t id) {
    auto found = std::ranges::find(run_.holds, id, &LiveHold::id);
    return found == run_.holds.end() ? nullptr : &*found;
}

void HeldKeys::end(uint64_t hold) {
    if (!find(hold)) return;
    std::erase_if(run_.holds, [hold](const LiveHold& live) { return live.id == hold; });
    if (!holding()) run_ = {};
    tellIfChanged();
    post(true);
    if (!holding()) logWaiting();
    // The post may have had nothing it could send (no key free, no permission) and said nothing: a stop
    // that waited for this edit ends now.
    tellIfSettled();
}

void HeldKeys::expire(uint64_t id) {
    auto* live = find(id);
    if (!live) return;
    if (!live->givenUp) {
        giveUp(id, "deadline");
        return;
    }
    // Its edit did not take itself back in time: it only stops, and the keys go.
    Log::error("editor", "放弃占用按键的编辑，交还按键 reason=take-back keys={}", kept_.size());
    auto told = live->options.givenUp;
    end(id);
    told(GiveUp::stop);
}

void HeldKeys::giveUp(uint64_t id, std::string_view why) {
    auto* live = find(id);
    if (!live || live->givenUp) return;
    Log::error("editor", "放弃占用按键的编辑，交还按键 reason={} keys={}", why, kept_.size());
    if (!live->options.givenUp) {
        end(id);
        return;
    }
    live->givenUp = true;
    std::weak_ptr<HeldKeys*> weak = self_;
    live->deadline = Timer::oneShot(loop_, takeBackDeadline, [weak, id] {
        if (auto self = weak.lock()) (*self)->expire(id);
    });
    // The owner may end the hold, or take another, while it is told.
    auto told = live->options.givenUp;
    told(GiveUp::takeBack);
}

void HeldKeys::giveUpAll(std::string_view why) {
    std::vector<uint64_t> ids;
    for (const auto& live : run_.holds) ids.push_back(live.id);
    for (uint64_t id : ids) giveUp(id, why);
}

bool HeldKeys::keeps(const LiveHold& live, const KeysTarget& target) {
    return live.options.note.empty() || target.note.empty() || live.options.note == target.note;
}

bool HeldKeys::anyHoldKeeps(const KeysTarget& target) const {
    return std::ranges::any_of(run_.holds, [&](const LiveHold& live) { return keeps(live, target); });
}

bool HeldKeys::waitsNow(const KeysTarget& target) const {
    return anyHoldKeeps(target) || std::ranges::any_of(returning_, [&](const Returning& back) {
               return back.keepAgain && back.kept.target && back.kept.target->note == target.note;
           });
}

KeysTarget HeldKeys::targetFor(int32_t pid) {
    auto goesTo = focus_->keysGoTo();
    // Read before Notes started again, or not known: the note is read now, the key being its body's.
    if (!goesTo || goesTo->pid != pid) {
        focus_->readNoteAgain();
        goesTo = focus_->keysGoTo();
    }
    auto bound = std::ranges::find_if(run_.holds.rbegin(), run_.holds.rend(),
                                      [](const LiveHold& live) { return live.options.bound.has_value(); });
    if (bound != run_.holds.rend()) {
        const auto& binding = *bound->options.bound;
        if (!goesTo || goesTo->note == binding.programNote) goesTo = binding.typedIn;
    }
    if (goesTo && goesTo->pid == pid) return *goesTo;
    return KeysTarget{pid, {}, 0};
}

bool HeldKeys::keptFor(const KeysTarget& target) const {
    return std::ranges::any_of(kept_, [&](const Kept& kept) { return kept.target && kept.target->reaches(target); });
}

bool HeldKeys::goesElsewhere(const KeysTarget& target, int32_t pid) {
    // The last reading may be from before the restart, or before the user opened another note.
    focus_->readNoteAgain();
    auto goesTo = focus_->keysGoTo();
    return goesTo && (goesTo->pid != pid || !target.reaches(*goesTo));
}

std::optional<HeldKeys::Passed> HeldKeys::passingNow(Returning back) {
    auto shown = focus_->shown();
    if (!back.pid || !back.kept.target || !shown || shown->uuid != back.kept.target->note) return std::nullopt;
    return Passed{std::move(back.kept), *back.pid, std::move(shown->text)};
}

void HeldKeys::keepLost() {
    auto goesTo = focus_->keysGoTo();
    auto shown = focus_->shown();
    if (passed_.empty() || !goesTo || !shown || goesTo->note != shown->uuid) return;
    // The Notes started since shows the note as the one that quit last read it, and ours read with it
    // as they passed are not in it.
    auto left = focus_->placeBeforeRestart(shown->uuid);
    std::deque<Kept> lost;
    std::erase_if(passed_, [&](Passed& passed) {
        if (passed.kept.target->note != shown->uuid) return false;
        if (passed.pid != goesTo->pid && left && passed.text == left->text && shown->text == left->text) {
            passed.kept.place = *left;
            passed.kept.keptAgain = true;
            passed.kept.behindReturning = false;
            lost.push_back(std::move(passed.kept));
        }
        // Reached its Notes, or the note is not what it was: either way nothing more to learn of it.
        return true;
    });
    if (lost.empty()) return;
    Log::error("editor", "按键随退出的备忘录丢失，重新输入 count={}", lost.size());
    // Those of their note still on their way back to the Notes that quit were typed after them: they are
    // kept again as they come back, and these wait for them.
    for (auto& back : returning_)
        if (back.kept.target && back.kept.target->note == shown->uuid && back.pid != goesTo->pid) back.keepAgain = true;
    // Typed before every key kept for their note now.
    kept_.insert(kept_.begin(), std::make_move_iterator(lost.begin()), std::make_move_iterator(lost.end()));
    tellIfChanged();
    postLater();
}

std::deque<HeldKeys::Returning> HeldKeys::missedLong() {
    const auto now = loop_.clock().monotonicNow();
    std::deque<Returning> missed;
    std::deque<Returning> still;
    for (auto& back : returning_) {
        (now - back.postedAt >= missedAfter ? missed : still).push_back(std::move(back));
    }
    returning_ = std::move(still);
    if (!missed.empty()) tellIfSettled();
    return missed;
}

bool HeldKeys::keepMissed(std::deque<Returning> missed) {
    if (missed.empty()) return false;
    focus_->readNoteAgain();
    auto goesTo = focus_->keysGoTo();
    std::deque<Kept> again;
    std::deque<Kept> gone;
    for (auto& back : missed) {
        // Posted to the Notes that runs now, it reached it unseen; a hot key or one of a body no note was
        // named for has nowhere to go again.
        if (!back.pid || !goesTo || *back.pid == goesTo->pid || !back.kept.target || back.kept.target->note.empty()) continue;
        // Where the Notes started since shows their note as the one that quit left it; else their own place;
        // else, behind one of their note kept again and gone in since, at the caret it left.
        if (auto left = focus_->placeBeforeRestart(back.kept.target->note))
            back.kept.place = *left;
        else if (back.keepAgain && !back.kept.place)
            back.kept.switches = focus_->noteSwitches();
        back.kept.keptAgain = true;
        back.kept.behindReturning = false;
        (back.kept.place || back.keepAgain ? again : gone).push_back(std::move(back.kept));
    }
    if (!gone.empty()) {
        // Nowhere known in their note is where they were typed: the user is told what they typed.
        kept_.insert(kept_.begin(), std::make_move_iterator(gone.begin()), std::make_move_iterator(gone.end()));
        const size_t count = gone.size();
        drop(Dropped::Why::placeGone, [&, seen = size_t{0}](const Kept&) mutable { return seen++ < count; });
    }
    if (again.empty()) return false;
    Log::error("editor", "按键随退出的备忘录丢失，重新输入 count={}", again.size());
    // Behind those of ours kept again already, posted before them; before the keys typed since.
    auto at = std::ranges::find(kept_, true, &Kept::behindReturning);
    kept_.insert(at, std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    tellIfChanged();
    postLater();
    return true;
}

void HeldKeys::keepReturned(Kept kept) {
    auto at = std::ranges::find(kept_, true, &Kept::behindReturning);
    lastKept_ = static_cast<size_t>(at - kept_.begin());
    kept_.insert(at, std::move(kept));
}

bool HeldKeys::keepAgain(Returning back) {
    // Those of its note posted after it, to this Notes or the one before, would land before it.
    const auto& note = back.kept.target->note;
    if (!back.keepAgain && !note.empty())
        for (auto& later : returning_)
            if (later.kept.target && later.kept.target->note == note) later.keepAgain = true;
    back.kept.behindReturning = false;
    back.kept.keptAgain = true;
    keepReturned(std::move(back.kept));
    tellIfChanged();
    postLater();
    return true;
}

bool HeldKeys::wait(const TappedKey& key, std::optional<int32_t> pid, bool replayed, bool hotKey) {
    // None of ours is to come back before the keys kept so far.
    if (returning_.empty())
        for (auto& kept : kept_) kept.behindReturning = false;
    lastKept_.reset();
    std::optional<Passed> passing;
    // One not known as on its way back went with none of ours: given up on as missed, it is late.
    auto match = std::ranges::find(returning_, key.keyCode, [](const Returning& back) { return back.kept.key.keyCode; });
    if (replayed && match != returning_.end()) {
        // Those posted before it that did not come back went with a Notes that quit before they reached it.
        std::deque<Returning> missed(std::make_move_iterator(returning_.begin()), std::make_move_iterator(match));
        returning_.erase(returning_.begin(), match);
        Returning back = std::move(returning_.front());
        returning_.pop_front();
        bool behindMissed = keepMissed(std::move(missed));
        // Posted to a Notes that ended before it reached it, or that shows another note by now: it would land
        // at the new Notes' own caret, or in that note.
        if (back.kept.target && back.pid &&
            (behindMissed || back.keepAgain || goesElsewhere(*back.kept.target, *back.pid))) {
            // Those that passed before it to a Notes that quit since go first.
            keepLost();
            return keepAgain(std::move(back));
        }
        passing = passingNow(std::move(back));
    }
    std::optional<KeysTarget> target;
    auto targetNow = [&]() -> const KeysTarget& {
        if (!target) target = targetFor(*pid);
        return *target;
    };
    // The user types into a Notes other than the one ours last went to: it may have quit before they
    // reached it, and they go before this key.
    if (pid && !replayed && std::ranges::any_of(passed_, [&](const Passed& passed) { return passed.pid != *pid; })) {
        targetNow();
        keepLost();
    }
    // A key typed into another application, or into Notes' search field, is not the body's.
    bool waits = false;
    if (pid && holding() && (hotKey || anyHoldKeeps(targetNow())))
        // One that could not be given back passes, unless keys of its body wait already.
        waits = permissions_->canPostEvents() || (!hotKey && keptFor(targetNow()));
    else if (pid && !replayed)
        // Behind the keys on their way back, and behind those that wait for this very note.
        waits = !returning_.empty() || (!hotKey && keptFor(targetNow()));
    if (!waits) {
        if (passing) {
            // A handful at most: those of notes not shown since go once they are older than these.
            constexpr size_t passedKept = 16;
            if (passed_.size() == passedKept) passed_.pop_front();
            passed_.push_back(std::move(*passing));
        }
        tellIfSettled();
        return false;
    }
    // Undone with its edit: replayed after it, the ⌘Z would take back a step more.
    if (!replayed && !hotKey && anyHoldKeeps(targetNow()) && USKeyboard::isUndo(key.keyCode, key.flags) &&
        (run_.undoTaken || (onUndoDuringHold && onUndoDuringHold()))) {
        run_.undoTaken = true;
        return true;
    }
    Kept kept{key, hotKey ? std::nullopt : std::optional(targetNow()), focus_->noteSwitches()};
    // One of ours kept again was typed before every key typed while it was on its way back.
    if (replayed) {
        keepReturned(std::move(kept));
    } else {
        kept.behindReturning = !returning_.empty();
        lastKept_ = kept_.size();
        kept_.push_back(std::move(kept));
    }
    if (refused_ && ++keptWithoutPermission_ >= heldKeysCap) {
        dropAll(Dropped::Why::noPermission);
        return true;
    }
    std::vector<uint64_t> full;
    for (auto& live : run_.holds)
        if (!live.givenUp && (hotKey || keeps(live, targetNow())) && ++live.keys >= heldKeysCap) full.push_back(live.id);
    for (uint64_t id : full) giveUp(id, "cap");
    tellIfChanged();
    // Posted once the verdict has proven it swallowed, unless a hold keeps it.
    postLater();
    return true;
}

void HeldKeys::passedLate() {
    // Notes has it already: posted again it would come twice.
    if (lastKept_ && *lastKept_ < kept_.size()) kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(*lastKept_));
    lastKept_.reset();
    tellIfChanged();
}

void HeldKeys::watched(bool watched) {
    watched_ = watched;
    if (!watched) lostSightOfReturning();
}

void HeldKeys::lostSightOfReturning() {
    returning_.clear();
    tellIfSettled();
}

void HeldKeys::postLater() {
    if (postDue_) return;
    postDue_ = true;
    std::weak_ptr<HeldKeys*> weak = self_;
    loop_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->postDue_ = false;
        (*self)->post(true);
        (*self)->tellIfSettled();
    });
}

void HeldKeys::releaseWaiting() {
    keepMissed(missedLong());
    keepLost();
    caretBackAfterRestart();
    post(false);
}

void HeldKeys::caretBackAfterRestart() {
    // An edit in the note places its caret itself, and keys typed meanwhile go where they were typed.
    if (holding() || !focus_->notesIsFrontmost()) return;
    auto shown = focus_->shown();
    auto left = shown ? focus_->placeBeforeRestart(shown->uuid) : std::nullopt;
    if (!left) return;
    // What went in at the caret after it was last read there were the user's keys, or ours posted for them:
    // the caret stood after them. Where no such place is left, Notes' own caret is all there is.
    auto at = carried(*left, *shown, TextPlace::Gravity::after);
    if (at && shown->selection != *at) focus_->moveCaret(*shown, *at);
}

std::optional<UTF16Range> HeldKeys::carried(const NotePlace& place, const NotePlace& shown, TextPlace::Gravity gravity) {
    const auto before = Unicode::toUTF16(place.text);
    const auto now = Unicode::toUTF16(shown.text);
    const auto& selection = place.selection;
    auto start = TextPlace::carried(before, selection.location, now, gravity);
    auto end = TextPlace::carried(before, selection.end(), now, gravity);
    // A selection stands again only as it was: the keys typed over it replace what the user saw selected.
    if (!start || !end || *end - *start != selection.length) return std::nullopt;
    return UTF16Range{*start, selection.length};
}

void HeldKeys::placeKeys(const NotePlace& place) {
    bool first = true;
    for (auto& kept : kept_) {
        if (!kept.target || kept.target->note != place.uuid) continue;
        kept.place = first ? std::optional(place) : std::nullopt;
        first = false;
    }
}

HeldKeys::Placed HeldKeys::placeCaretFor(Kept& first) {
    const auto& note = first.target->note;
    if (!first.place && focus_->noteSwitches() != first.switches) first.place = focus_->placeWhenLeft(note);
    if (!first.place) return Placed::go;
    // Behind another application (a quit posts the keys there) the caret cannot be read nor moved: the keys
    // go where Notes keeps it, which the edit that held them left at their place.
    if (!focus_->notesIsFrontmost()) return Placed::go;
    auto shown = focus_->shown();
    if (!shown || shown->uuid != note) return Placed::wait;
    auto target = carried(*first.place, *shown, first.keptAgain ? TextPlace::Gravity::after : TextPlace::Gravity::before);
    if (!target) return Placed::gone;
    if (shown->selection == *target || focus_->moveCaret(*shown, *target)) {
        first.place.reset();
        first.switches = focus_->noteSwitches();
        return Placed::go;
    }
    return ++first.triesFailed < triesBeforeDropping ? Placed::wait : Placed::gone;
}

bool HeldKeys::anyFree() const {
    for (const auto& kept : kept_) {
        if (!kept.target) return !holding();
        if (!waitsNow(*kept.target)) return true;
    }
    return false;
}

void HeldKeys::post(bool readNote) {
    if (!anyFree()) return;
    // The platform drops a key posted without the permission and says nothing: the keys wait for it, as
    // long as a hold would.
    if (!permissions_->canPostEvents()) {
        if (!refused_) {
            Log::error("editor", "没有发送按键的权限，按键继续暂存 count={}", kept_.size());
            keptWithoutPermission_ = kept_.size();
            std::weak_ptr<HeldKeys*> weak = self_;
            permissionDeadline_ = Timer::oneShot(loop_, holdDeadline, [weak] {
                if (auto self = weak.lock()) (*self)->dropAll(Dropped::Why::noPermission);
            });
        }
        refused_ = true;
        tellIfChanged();
        return;
    }
    permissionBack();
    bool anyForABody = std::ranges::any_of(kept_, [](const Kept& kept) { return kept.target.has_value(); });
    if (readNote && anyForABody) focus_->readNoteAgain();
    auto goesTo = focus_->keysGoTo();
    // The keys of the note shown that go now start at their place: the caret goes there first, or they
    // wait for it, or are dropped where it is gone.
    std::optional<Placed> placed;
    // The keys of a note (none: hot keys) could not be posted, try after try.
    bool untaken = false;
    std::optional<KeysTarget> untakenTarget;
    std::deque<Kept> waiting;
    size_t dropped = 0;
    // A hot key a hold keeps keeps every key after it: it goes to the system, not to a note.
    bool heldBack = false;
    while (!kept_.empty()) {
        Kept kept = std::move(kept_.front());
        kept_.pop_front();
        heldBack = heldBack || (!kept.target && holding());
        if (heldBack || (kept.target && waitsNow(*kept.target))) {
            waiting.push_back(std::move(kept));
            continue;
        }
        if (kept.target && !kept.target->note.empty() && goesTo && kept.target->reaches(*goesTo)) {
            // Only Notes' note takes keys: those of one note go here, in their order, from one place.
            if (!placed) placed = placeCaretFor(kept);
            if (*placed != Placed::go) {
                waiting.push_back(std::move(kept));
                continue;
            }
        }
        std::optional<int32_t> to;
        if (kept.target) {
            if (!goesTo || !kept.target->reaches(*goesTo)) {
                // Notes shows another note now: the key waits for its own rather than land in that one. One
                // of a body no note was named for, and Notes' keys no longer go there, has none to wait for.
                if (!kept.target->note.empty())
                    waiting.push_back(std::move(kept));
                else
                    ++dropped;
                continue;
            }
            to = goesTo->pid;
        }
        // Only the key-down was held; its key-up went on when it was typed.
        PostedKey again{.keyCode = kept.key.keyCode,
                        .down = true,
                        .flags = kept.key.flags,
                        .userData = heldKeyMarker,
                        .characters = kept.key.characters};
        if (!posting_->postKey(to, again)) {
            // This key and those after it stay in their order for the next try, a focus check later; a
            // Notes that takes none for that long is told they did not go in.
            Log::error("editor", "按键没能交还 keyCode={}", again.keyCode);
            untaken = ++kept.triesFailed >= triesBeforeDropping;
            untakenTarget = kept.target;
            waiting.push_back(std::move(kept));
            std::ranges::move(kept_, std::back_inserter(waiting));
            kept_.clear();
            break;
        }
        if (watched_) returning_.push_back({std::move(kept), to, false, loop_.clock().monotonicNow()});
    }
    kept_ = std::move(waiting);
    tellIfChanged();
    if (dropped > 0) {
        Log::error("editor", "按键所在笔记无法确认，已丢弃 count={}", dropped);
        if (onDropped) onDropped({.why = Dropped::Why::noNoteNamed, .count = dropped});
    }
    // Nowhere in the note is where they were typed any more: any other place would be the wrong one.
    if (placed == Placed::gone)
        drop(Dropped::Why::placeGone, [note = goesTo->note](const Kept& kept) { return kept.target && kept.target->note == note; });
    if (untaken)
        drop(Dropped::Why::notPosted, [&untakenTarget](const Kept& kept) {
            return untakenTarget ? kept.target && kept.target->note == untakenTarget->note : !kept.target;
        });
    tellIfSettled();
}

void HeldKeys::permissionBack() {
    refused_ = false;
    permissionDeadline_.reset();
    keptWithoutPermission_ = 0;
}

void HeldKeys::dropAll(Dropped::Why why) {
    drop(why, [](const Kept&) { return true; });
}

void HeldKeys::drop(Dropped::Why why, const std::function<bool(const Kept&)>& which) {
    std::vector<TappedKey> keys;
    std::vector<std::string> notes;
    std::deque<Kept> left;
    for (auto& kept : kept_) {
        if (!which(kept)) {
            left.push_back(std::move(kept));
            continue;
        }
        keys.push_back(std::move(kept.key));
        if (kept.target && std::ranges::find(notes, kept.target->note) == notes.end()) notes.push_back(kept.target->note);
    }
    kept_ = std::move(left);
    if (keys.empty()) return;
    if (kept_.empty()) permissionBack();
    Dropped dropped{.why = why, .count = keys.size(), .typed = typedBy(keys), .note = notes.size() == 1 ? notes.front() : ""};
    Log::error("editor", "暂存的按键没有输入，已丢弃 reason={} count={} note={} keys={}", reasonOf(why), dropped.count,
               dropped.note, dropped.typed);
    tellIfChanged();
    if (onDropped) onDropped(dropped);
    tellIfSettled();
}

std::vector<std::pair<std::string, size_t>> HeldKeys::keptPerNote() const {
    std::vector<std::pair<std::string, size_t>> notes;
    for (const auto& kept : kept_) {
        if (!kept.target) continue;
        auto note = std::ranges::find(notes, kept.target->note, &std::pair<std::string, size_t>::first);
        if (note == notes.end())
            notes.emplace_back(kept.target->note, 1);
        else
            ++note->second;
    }
    return notes;
}

std::vector<std::pair<std::string, size_t>> HeldKeys::keptElsewhere(const std::string& shown) const {
    auto notes = keptPerNote();
    std::erase_if(notes, [&](const auto& kept) { return kept.first.empty() || kept.first == shown; });
    return notes;
}

void HeldKeys::logWaiting() const {
    // Keys of several notes may wait: one line for each note.
    for (const auto& [note, count] : keptPerNote()) Log::info("editor", "按键等待原笔记 count={} note={}", count, note);
}

bool HeldKeys::keepsKeysFor(const std::string& note) const {
    return std::ranges::any_of(kept_, [&](const Kept& kept) { return kept.target && kept.target->note == note; });
}

size_t HeldKeys::dropKeysFor(const std::string& note) {
    size_t dropped = std::erase_if(kept_, [&](const Kept& kept) { return kept.target && kept.target->note == note; });
    if (dropped > 0) Log::error("editor", "按键所属笔记已删除，已丢弃 count={} note={}", dropped, note);
    tellIfChanged();
    return dropped;
}

void HeldKeys::tellIfChanged() {
    std::vector<std::string> notes;
    for (auto& [note, count] : keptPerNote()) notes.push_back(std::move(note));
    Told now{holdingKeys(), waitingForPermission(), std::move(notes)};
    if (now == told_) return;
    told_ = std::move(now);
    if (onChanged) onChanged();
}

void HeldKeys::tellIfSettled() {
    if (settled() && onSettled) onSettled();
}

}  // namespace velloran
