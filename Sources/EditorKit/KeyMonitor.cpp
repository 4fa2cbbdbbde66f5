#include "EditorKit/KeyMonitor.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

bool isUndo(const TappedKey& key) {
    return key.keyCode == USKeyboard::z && (key.flags & EventFlags::modifiers) == EventFlags::command;
}

bool listsShortcut(const KeyMonitor::Shortcuts& shortcuts, uint16_t code, uint64_t flags) {
    auto found = shortcuts.find(code);
    return found != shortcuts.end() && std::ranges::find(found->second, flags) != found->second.end();
}

}  // namespace

KeyMonitor::Hold& KeyMonitor::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        monitor_ = std::move(other.monitor_);
        epoch_ = other.epoch_;
        other.monitor_.reset();
    }
    return *this;
}

void KeyMonitor::Hold::release() {
    if (auto monitor = monitor_.lock()) (*monitor)->releaseHold(epoch_);
    monitor_.reset();
}

KeyMonitor::KeyMonitor(TaskQueue& mainLoop, std::shared_ptr<EventTaps> taps, std::shared_ptr<EventPosting> posting,
                       std::shared_ptr<Permissions> permissions, std::shared_ptr<Focus> focus, int64_t eventMarker)
    : mainLoop_(mainLoop), taps_(std::move(taps)), posting_(std::move(posting)), permissions_(std::move(permissions)),
      focus_(std::move(focus)), eventMarker_(eventMarker) {}

KeyMonitor::~KeyMonitor() {
    tap_.reset();
    // Nothing would let them go after this.
    postHeld();
}

bool KeyMonitor::start() {
    stop();
    if (!permissions_->accessibilityTrusted() || !permissions_->canListenToEvents()) return false;
    stopping_ = false;
    tap_ = taps_->tapKeyDowns({.keyDown = [this](const TappedKey& key) { return keyDown(key); },
                               .disabled = [this] { tapDisabled(); },
                               .passedLate = [this](const TappedKey&) { passedLate(); }});
    if (!tap_) return false;
    tap_->enable();
    // The edit that held them was cancelled by the stop: keys typed from now on are not its, and the
    // old ones go once it has ended.
    if (holds_ > 0 && !takingBack_) {
        abandonHolds("restart");
        if (holds_ == 0) postHeld();
    }
    return true;
}

void KeyMonitor::stop() {
    // Keys held for an edit the stop cancelled go once that edit has ended, not into its middle; with no
    // edit left they go now. They come back to no tap of ours. Until they go, the tap stays to keep the
    // keys typed since behind them: without it those reached Notes first.
    if (holds_ > 0 && tap_) {
        stopping_ = true;
        return;
    }
    tap_.reset();
    stopping_ = false;
    onTheirWay_ = 0;
    if (holds_ == 0) postHeld();
    assert(holds_ > 0 || onlyWaitingHeld());
}

KeyMonitor::Hold KeyMonitor::hold() { return holdFor(holdDeadline); }

KeyMonitor::Hold KeyMonitor::holdBoundTo(Target typedIn, std::string programNote) {
    Hold held = hold();
    boundTo_ = Binding{std::move(typedIn), std::move(programNote)};
    return held;
}

KeyMonitor::Hold KeyMonitor::holdFor(Clock::Duration deadline) {
    if (holds_++ == 0) expireAt(mainLoop_.clock().monotonicNow() + deadline);
    heldKeysMayHaveChanged();
    return Hold(self_, epoch_);
}

void KeyMonitor::heldKeysMayHaveChanged() {
    bool holding = holdingKeys();
    if (holding == heldKeysTold_) return;
    heldKeysTold_ = holding;
    if (onHeldKeysChanged) onHeldKeysChanged();
}

void KeyMonitor::expireAt(Clock::TimePoint deadline) {
    std::weak_ptr<KeyMonitor*> weak = self_;
    mainLoop_.asyncAt(deadline, [weak, epoch = epoch_] {
        auto self = weak.lock();
        if (!self || (*self)->epoch_ != epoch || (*self)->holds_ == 0) return;
        (*self)->abandonHolds("deadline");
        if ((*self)->holds_ == 0) (*self)->postHeld();
    });
}

void KeyMonitor::endRun() {
    holds_ = 0;
    heldThisRun_ = 0;
    ++epoch_;
    takingBack_ = false;
    undoTaken_ = false;
    boundTo_.reset();
}

void KeyMonitor::abandonHolds(const char* why) {
    Log::error("editor", "放弃占用按键的编辑，交还按键 reason={} holds={} keys={} taking_back={}", why, holds_,
               held_.size(), takingBack_);
    bool wasTakingBack = takingBack_;
    endRun();
    if (onHoldsAbandoned) {
        std::optional<Hold> takingBack;
        if (!wasTakingBack) {
            takingBack = holdFor(takeBackDeadline);
            takingBack_ = true;
        }
        // A hold for taking back that the handler lets go at once leaves the posting to the caller.
        abandoning_ = true;
        onHoldsAbandoned(std::move(takingBack));
        abandoning_ = false;
    }
    heldKeysMayHaveChanged();
}

void KeyMonitor::releaseHold(uint64_t epoch) {
    if (epoch != epoch_) return;
    // A hold of this run is one of the `holds_` counted; a given-up run has a new epoch.
    assert(holds_ > 0);
    if (--holds_ != 0) return;
    endRun();
    heldKeysMayHaveChanged();
    if (abandoning_) return;
    postHeld();
    assert(onlyWaitingHeld());
    logWaiting();
}

std::vector<std::pair<std::string, size_t>> KeyMonitor::keptPerNote() const {
    std::vector<std::pair<std::string, size_t>> notes;
    for (const auto& held : held_) {
        auto note = std::ranges::find(notes, held.target.note, &std::pair<std::string, size_t>::first);
        if (note == notes.end())
            notes.emplace_back(held.target.note, 1);
        else
            ++note->second;
    }
    return notes;
}

void KeyMonitor::logWaiting() const {
    // Keys of several notes may wait: one line for each note.
    for (const auto& [note, count] : keptPerNote()) Log::info("editor", "按键等待原笔记 count={} note={}", count, note);
}

void KeyMonitor::releaseWaiting() {
    if (holds_ == 0) postHeld(false);
}

bool KeyMonitor::keepsKeysFor(const std::string& note) const {
    return std::ranges::any_of(held_, [&](const HeldKey& held) { return held.target.note == note; });
}

size_t KeyMonitor::dropKeysFor(const std::string& note) {
    size_t dropped = std::erase_if(held_, [&](const HeldKey& held) { return !held.hotKey && held.target.note == note; });
    if (dropped > 0) Log::error("editor", "按键所属笔记已删除，已丢弃 count={} note={}", dropped, note);
    heldKeysMayHaveChanged();
    return dropped;
}

void KeyMonitor::postHeld(bool readNote) {
    // The keys a stop left held go now: the stop is complete.
    if (stopping_ && holds_ == 0) {
        tap_.reset();
        stopping_ = false;
        onTheirWay_ = 0;
    }
    bool anyForABody = std::ranges::any_of(held_, [](const HeldKey& held) { return !held.hotKey; });
    if (readNote && anyForABody) focus_->readNoteAgain();
    auto goesTo = focus_->keysGoTo();
    std::deque<HeldKey> waiting;
    size_t dropped = 0;
    while (!held_.empty()) {
        HeldKey held = std::move(held_.front());
        held_.pop_front();
        if (!held.hotKey && held.target != goesTo) {
            // Notes shows another note now: the key waits for its own rather than land in that one.
            if (!held.target.note.empty())
                waiting.push_back(std::move(held));
            // Its body could not be named, nor be found again: no note can be told to wait for, and any
            // other would be the wrong one.
            else
                ++dropped;
            continue;
        }
        // Only the key-down was held; its key-up went on when it was typed.
        PostedKey again{.keyCode = held.key.keyCode,
                        .down = true,
                        .flags = held.key.flags,
                        .userData = heldKeyMarker,
                        .characters = std::move(held.key.characters)};
        // To Notes itself: whatever is in front now, the key was typed into Notes. A hot key posted there
        // would reach Notes as a plain key; the system's stream fires it.
        auto to = held.hotKey ? std::nullopt : std::optional(held.target.pid);
        if (!posting_->postKey(to, again)) {
            Log::error("editor", "按键没能交还 keyCode={}", held.key.keyCode);
            continue;
        }
        if (tap_) ++onTheirWay_;
    }
    held_ = std::move(waiting);
    if (dropped == 0) return;
    Log::error("editor", "按键所在笔记无法确认，已丢弃 count={}", dropped);
    if (onHeldKeysDropped) onHeldKeysDropped(dropped);
}

bool KeyMonitor::onlyWaitingHeld() const {
    auto goesTo = focus_->keysGoTo();
    return std::ranges::all_of(held_, [&](const HeldKey& held) { return !held.target.note.empty() && held.target != goesTo; });
}

bool KeyMonitor::mustWait(bool replayed) const {
    // A held key that comes back is ahead of everything typed since, unless a new hold began.
    if (holds_ == 0 && (replayed || onTheirWay_ == 0)) return false;
    return permissions_->canPostEvents();
}

bool KeyMonitor::goesBehindWaiting() const {
    if (holds_ > 0 || held_.empty()) return false;
    auto goesTo = focus_->keysGoTo();
    return goesTo && std::ranges::any_of(held_, [&](const HeldKey& held) { return held.target == *goesTo; });
}

bool KeyMonitor::routes(uint16_t code, uint64_t flags, bool menuTakes, bool composing, const Shortcuts& shortcuts) {
    if (composing) return false;
    if (menuTakes) return true;
    return listsShortcut(shortcuts, code, flags);
}

TapVerdict KeyMonitor::keyDown(const TappedKey& key) {
    if (key.userData == eventMarker_) {
        ++syntheticSkipped_;
        return TapVerdict::pass;
    }
    bool replayed = key.userData == heldKeyMarker;
    if (replayed && onTheirWay_ > 0) --onTheirWay_;
    lastHeld_ = false;
    uint64_t modifiers = key.flags & EventFlags::modifiers;
    bool menuWants = !stopping_ && menuTakes && menuTakes(key.keyCode, modifiers);
    // Only these keys pay for a reading: a Return just after a composition began is the input method's.
    // Once stopped no focus check reads Notes, and a key typed in another application is not Notes'.
    if (stopping_ || menuWants || listsShortcut(shortcutKeys, key.keyCode, modifiers)) focus_->readAgain();
    if (auto area = focus_->focusedArea()) {
        if (mustWait(replayed) || (!replayed && goesBehindWaiting())) {
            // Undone with its edit: replayed after it, the ⌘Z would take back a step more.
            if (!replayed && holds_ > 0 && isUndo(key) && (undoTaken_ || (onUndoDuringHold && onUndoDuringHold()))) {
                undoTaken_ = true;
                return TapVerdict::swallow;
            }
            // A hot key belongs to no note: it goes in its turn, wherever Notes' keys go by then.
            bool hotKey = listsShortcut(hotKeys, key.keyCode, modifiers);
            Target target{area->pid, {}, 0};
            auto goesTo = focus_->keysGoTo();
            if (holds_ > 0 && boundTo_ && (!goesTo || goesTo->note == boundTo_->programNote)) goesTo = boundTo_->typedIn;
            if (!hotKey && goesTo && goesTo->pid == area->pid) target = std::move(*goesTo);
            held_.push_back({key, std::move(target), hotKey});
            lastHeld_ = true;
            // Keys still waiting for their note from earlier holds are not this hold's.
            if (holds_ > 0 && ++heldThisRun_ >= heldKeysCap) abandonHolds("cap");
            heldKeysMayHaveChanged();
            // Behind the keys on their way back; posted after the verdict has proven it swallowed.
            if (holds_ == 0) postHeldLater();
            return TapVerdict::swallow;
        }
        if (stopping_) return TapVerdict::pass;
        ++userInputSerial_;
        if (isUndo(key) && onUndoWillPass) onUndoWillPass();
        bool composing = focus_->isComposing(*area);
        bool routed = routes(key.keyCode, modifiers, menuWants, composing, shortcutKeys);
        // A routed key is a step of its own (a menu's choice, say): keys typed after it wait for it.
        std::optional<Hold> step;
        if (routed) step = hold();
        deliverLater(routed ? &KeyMonitor::onRoute : &KeyMonitor::onKey, key.keyCode, modifiers, true, std::move(step));
        return routed ? TapVerdict::swallow : TapVerdict::pass;
    }
    if (!stopping_ && listsShortcut(shortcutKeys, key.keyCode, modifiers) && focus_->notesIsFrontmost()) {
        deliverLater(&KeyMonitor::onRoute, key.keyCode, modifiers, false, std::nullopt);
        return TapVerdict::swallow;
    }
    return TapVerdict::pass;
}

void KeyMonitor::passedLate() {
    // Notes has it already: posted again it would come twice.
    if (lastHeld_ && !held_.empty()) held_.pop_back();
    lastHeld_ = false;
}

void KeyMonitor::postHeldLater() {
    std::weak_ptr<KeyMonitor*> weak = self_;
    mainLoop_.async([weak] {
        auto self = weak.lock();
        if (self && (*self)->holds_ == 0) (*self)->postHeld();
    });
}

void KeyMonitor::tapDisabled() {
    if (!tap_) return;
    tap_->enable();
    ++reenabled_;
    // Keys passed the disabled tap unseen, held ones on their way back among them.
    onTheirWay_ = 0;
}

void KeyMonitor::deliverLater(const KeyHandler KeyMonitor::*handler, uint16_t code, uint64_t modifiers, bool whileFocused,
                              std::optional<Hold> step) {
    std::weak_ptr<KeyMonitor*> weak = self_;
    auto held = std::make_shared<std::optional<Hold>>(std::move(step));
    bool passed = handler == &KeyMonitor::onKey;
    if (passed) ++deliveriesDue_;
    mainLoop_.asyncAt(mainLoop_.clock().monotonicNow() + deliveryDelay, [weak, handler, code, modifiers, whileFocused, held, passed] {
        auto self = weak.lock();
        if (!self) return;
        KeyMonitor& monitor = **self;
        if (passed) --monitor.deliveriesDue_;
        bool focused = !whileFocused || monitor.focus_->focusedArea();
        if (auto deliver = monitor.*handler; deliver && focused)
            deliver(code, modifiers);
        else if (passed && monitor.onKeyDropped)
            monitor.onKeyDropped(code, modifiers);
        // What the handler started holds keys itself.
        held->reset();
    });
}

}  // namespace velloran
