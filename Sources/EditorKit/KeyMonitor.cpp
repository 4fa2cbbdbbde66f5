#include "EditorKit/KeyMonitor.h"

#include <algorithm>
#include <utility>

#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

bool listsShortcut(const KeyMonitor::Shortcuts& shortcuts, uint16_t code, uint64_t flags) {
    auto found = shortcuts.find(code);
    return found != shortcuts.end() && std::ranges::find(found->second, flags) != found->second.end();
}

}  // namespace

KeyMonitor::KeyMonitor(TaskQueue& mainLoop, std::shared_ptr<EventTaps> taps, std::shared_ptr<EventPosting> posting,
                       std::shared_ptr<Permissions> permissions, std::shared_ptr<KeyFocus> focus, int64_t eventMarker)
    : mainLoop_(mainLoop),
      taps_(std::move(taps)),
      permissions_(permissions),
      focus_(focus),
      eventMarker_(eventMarker),
      held_(mainLoop, std::move(posting), std::move(permissions), std::move(focus)) {
    std::weak_ptr<KeyMonitor*> weak = self_;
    // Not inside the tap's own verdict, which may be what settled them.
    held_.onSettled = [weak, &mainLoop] {
        mainLoop.async([weak] {
            auto self = weak.lock();
            if (self && (*self)->stopping_) (*self)->finishStop();
        });
    };
}

KeyMonitor::~KeyMonitor() { tap_.reset(); }

bool KeyMonitor::start() {
    if (!permissions_->accessibilityTrusted() || !permissions_->canListenToEvents()) {
        stop();
        return false;
    }
    auto tap = taps_->tapKeyDowns({.keyDown = [this](const TappedKey& key) { return keyDown(key); },
                                   .disabled = [this] { tapDisabled(); },
                                   .passedLate = [this](const TappedKey&) {
                                       held_.passedLate();
                                       if (routedReachedNotes_) *routedReachedNotes_ = true;
                                   }});
    if (!tap) {
        stop();
        return false;
    }
    tap_ = std::move(tap);
    stopping_ = false;
    tap_->enable();
    held_.watched(true);
    // The edits that held them were stopped: keys typed from now on are not theirs.
    held_.giveUpAll("restart");
    return true;
}

void KeyMonitor::stop() {
    if (!tap_) return;
    if (held_.settled() && held_.count() == 0) {
        removeTap();
        return;
    }
    // Until the held keys have gone, the tap keeps the keys typed since behind them: without it those
    // reached Notes first.
    stopping_ = true;
    std::weak_ptr<KeyMonitor*> weak = self_;
    mainLoop_.async([weak] {
        auto self = weak.lock();
        if (self && (*self)->stopping_) (*self)->finishStop();
    });
}

void KeyMonitor::stopNow() {
    if (!tap_) return;
    stopping_ = true;
    held_.dropAll(HeldKeys::Dropped::Why::stopped);
    removeTap();
}

void KeyMonitor::finishStop() {
    held_.releaseWaiting();
    if (!held_.settled()) return;
    // No focus check lets them go from now on, and keys typed into their note would land before them.
    held_.dropAll(HeldKeys::Dropped::Why::stopped);
    removeTap();
}

void KeyMonitor::removeTap() {
    bool wasStopping = std::exchange(stopping_, false);
    tap_.reset();
    // Keys posted from now on come back to no tap of ours.
    held_.watched(false);
    if (wasStopping && onTapGone) onTapGone();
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
    routedReachedNotes_.reset();
    bool replayed = key.userData == HeldKeys::heldKeyMarker;
    uint64_t modifiers = key.flags & EventFlags::modifiers;
    // One ordered queue: the keys typed before this one are handled before it is decided on.
    if (!stopping_ && deliveriesDue_ > 0 && catchUp) catchUp();
    bool menuWants = !stopping_ && menuTakes && menuTakes(key.keyCode, modifiers);
    // Only these keys pay for a reading: a Return just after a composition began is the input method's.
    // Once stopped no focus check reads Notes, and a key typed in another application is not Notes'.
    if (stopping_ || menuWants || listsShortcut(shortcutKeys, key.keyCode, modifiers)) focus_->readAgain();
    auto area = focus_->focusedArea();
    auto typedInto = area ? std::optional(area->pid) : std::nullopt;
    if (held_.wait(key, typedInto, replayed, listsShortcut(hotKeys, key.keyCode, modifiers))) return TapVerdict::swallow;
    if (area) {
        if (stopping_) return TapVerdict::pass;
        ++userInputSerial_;
        lastKeyAt_ = mainLoop_.clock().monotonicNow();
        if (USKeyboard::isUndo(key.keyCode, modifiers) && onUndoWillPass) onUndoWillPass();
        bool composing = focus_->isComposing(*area);
        bool routed = routes(key.keyCode, modifiers, menuWants, composing, shortcutKeys);
        // A routed key is a step of its own (a menu's choice, say): keys typed after it wait for it.
        std::optional<HeldKeys::Hold> step;
        if (routed) {
            step = held_.hold();
            routedReachedNotes_ = std::make_shared<bool>(false);
        }
        deliverLater(routed ? &KeyMonitor::onRoute : &KeyMonitor::onKey, key.keyCode, modifiers, true, std::move(step),
                     routedReachedNotes_);
        return routed ? TapVerdict::swallow : TapVerdict::pass;
    }
    if (!stopping_ && listsShortcut(shortcutKeys, key.keyCode, modifiers) && focus_->notesIsFrontmost()) {
        deliverLater(&KeyMonitor::onRoute, key.keyCode, modifiers, false, std::nullopt);
        return TapVerdict::swallow;
    }
    return TapVerdict::pass;
}

std::optional<Clock::Duration> KeyMonitor::sinceLastKey() const {
    if (!lastKeyAt_) return std::nullopt;
    return mainLoop_.clock().monotonicNow() - *lastKeyAt_;
}

void KeyMonitor::tapDisabled() {
    if (!tap_) return;
    tap_->enable();
    ++reenabled_;
    // The keys typed meanwhile reached Notes unseen: no menu or shortcut had them.
    Log::error("editor", "按键监听被系统停用，已重新启用 reenabled={}", reenabled_);
    // Keys passed the disabled tap unseen, held ones on their way back among them.
    held_.lostSightOfReturning();
}

void KeyMonitor::deliverLater(const KeyHandler KeyMonitor::*handler, uint16_t code, uint64_t modifiers, bool whileFocused,
                              std::optional<HeldKeys::Hold> step, std::shared_ptr<const bool> reachedNotes) {
    std::weak_ptr<KeyMonitor*> weak = self_;
    auto held = std::make_shared<std::optional<HeldKeys::Hold>>(std::move(step));
    bool passed = handler == &KeyMonitor::onKey;
    if (passed) ++deliveriesDue_;
    mainLoop_.asyncAt(mainLoop_.clock().monotonicNow() + deliveryDelay, [weak, handler, code, modifiers, whileFocused, held, passed,
                                                                      reachedNotes] {
        auto self = weak.lock();
        if (!self) return;
        KeyMonitor& monitor = **self;
        if (passed) --monitor.deliveriesDue_;
        bool focused = !whileFocused || monitor.focus_->focusedArea();
        auto deliver = reachedNotes && *reachedNotes ? monitor.onKey : monitor.*handler;
        if (deliver && focused)
            deliver(code, modifiers);
        else if (passed && monitor.onKeyDropped)
            monitor.onKeyDropped(code, modifiers);
        // What the handler started holds keys itself.
        held->reset();
    });
}

}  // namespace velloran
