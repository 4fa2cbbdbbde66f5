#include "EditorKit/KeyMonitor.h"

#include <algorithm>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"

namespace velloran {

namespace {

bool listsShortcut(const KeyMonitor::Shortcuts& shortcuts, uint16_t code, uint64_t flags) {
    auto found = shortcuts.find(code);
    return found != shortcuts.end() && std::ranges::find(found->second, flags) != found->second.end();
}

}  // namespace

bool KeyMonitor::isMenuKey(uint16_t code, uint64_t flags) {
    if (flags != 0) return false;
    return code == USKeyboard::returnKey || code == USKeyboard::escape || code == USKeyboard::leftArrow ||
           code == USKeyboard::rightArrow || code == USKeyboard::downArrow || code == USKeyboard::upArrow;
}

KeyMonitor::KeyMonitor(TaskQueue& mainLoop, std::shared_ptr<EventTaps> taps, std::shared_ptr<Permissions> permissions,
                       std::shared_ptr<Focus> focus, int64_t eventMarker)
    : mainLoop_(mainLoop), taps_(std::move(taps)), permissions_(std::move(permissions)), focus_(std::move(focus)),
      eventMarker_(eventMarker) {}

KeyMonitor::~KeyMonitor() { stop(); }

bool KeyMonitor::start() {
    stop();
    if (!permissions_->accessibilityTrusted() || !permissions_->canListenToEvents()) return false;
    tap_ = taps_->tapKeyDowns({.keyDown = [this](const TappedKey& key) { return keyDown(key); },
                               .disabled = [this] { tapDisabled(); }});
    if (!tap_) return false;
    tap_->enable();
    return true;
}

void KeyMonitor::stop() { tap_.reset(); }

bool KeyMonitor::routes(uint16_t code, uint64_t flags, bool menuVisible, bool menuEmpty, bool composing,
                        const Shortcuts& shortcuts) {
    if (composing) return false;
    if (menuVisible && isMenuKey(code, flags) && !(menuEmpty && code == USKeyboard::returnKey)) return true;
    return listsShortcut(shortcuts, code, flags);
}

TapVerdict KeyMonitor::keyDown(const TappedKey& key) {
    if (key.userData == eventMarker_) {
        ++syntheticSkipped_;
        return TapVerdict::pass;
    }
    uint64_t modifiers = key.flags & EventFlags::modifiers;
    if (auto area = focus_->focusedArea()) {
        ++userInputSerial_;
        if (key.keyCode == USKeyboard::z && modifiers == EventFlags::command && onUndoWillPass) onUndoWillPass();
        bool composing = focus_->isComposing(*area);
        bool routed = routes(key.keyCode, modifiers, slashMenuVisible, slashMenuEmpty, composing, shortcutKeys);
        deliverLater(routed ? &KeyMonitor::onRoute : &KeyMonitor::onKey, key.keyCode, modifiers, true);
        return routed ? TapVerdict::swallow : TapVerdict::pass;
    }
    if (listsShortcut(shortcutKeys, key.keyCode, modifiers) && focus_->notesIsFrontmost()) {
        deliverLater(&KeyMonitor::onRoute, key.keyCode, modifiers, false);
        return TapVerdict::swallow;
    }
    return TapVerdict::pass;
}

void KeyMonitor::tapDisabled() {
    if (!tap_) return;
    tap_->enable();
    ++reenabled_;
}

void KeyMonitor::deliverLater(const KeyHandler KeyMonitor::*handler, uint16_t code, uint64_t modifiers, bool whileFocused) {
    std::weak_ptr<KeyMonitor*> weak = self_;
    mainLoop_.asyncAt(mainLoop_.clock().monotonicNow() + deliveryDelay, [weak, handler, code, modifiers, whileFocused] {
        auto self = weak.lock();
        if (!self) return;
        KeyMonitor& monitor = **self;
        if (whileFocused && !monitor.focus_->focusedArea()) return;
        if (auto deliver = monitor.*handler) deliver(code, modifiers);
    });
}

}  // namespace velloran
