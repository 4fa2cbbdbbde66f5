#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "EditorKit/HeldKeys.h"
#include "EditorKit/KeyFocus.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/EventTaps.h"
#include "Platform/Permissions.h"
#include "Platform/TaskQueue.h"

namespace velloran {

// Watches the user's key-downs while the editor enhancement runs: counts real keystrokes in a Notes
// body, warns of Command-Z before Notes undoes, swallows the keys of an open slash menu or a registered
// shortcut and routes them, and hands every other key on shortly after Notes had it. Keys the program
// posts itself carry its marker and pass untouched. While the program edits the body, the keys typed into
// it wait as HeldKeys says. A key's verdict is made on what the keys before it did: those still to be
// handed on are caught up with first (catchUp). A stop while keys are held, or on their way back, keeps the
// tap until they have gone: it then only keeps the keys typed into Notes behind them, and routes and tells
// nothing. Main thread only.
class KeyMonitor {
public:
    using KeyHandler = std::function<void(uint16_t keyCode, uint64_t modifiers)>;
    // Key code to the modifier sets registered for it.
    using Shortcuts = std::map<uint16_t, std::vector<uint64_t>>;

    // Lets Notes apply the key before the runtime reads the body again, and the tap return before a
    // routed key is handled.
    static constexpr Clock::Duration deliveryDelay = std::chrono::milliseconds(20);

    // `eventMarker` is the user-data value of the program's own posted keys; `posting` posts held keys
    // again.
    KeyMonitor(TaskQueue& mainLoop, std::shared_ptr<EventTaps> taps, std::shared_ptr<EventPosting> posting,
               std::shared_ptr<Permissions> permissions, std::shared_ptr<KeyFocus> focus, int64_t eventMarker);
    // The tap's handlers refer to this monitor, so the tap goes first; kept keys that can go, go.
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor&) = delete;
    KeyMonitor& operator=(const KeyMonitor&) = delete;

    // Installs the tap (again, when one is installed); false without Accessibility or Input Monitoring,
    // or when no tap can be made. Holds from before are given up.
    bool start();
    // Removes the tap, or keeps it until the held keys have gone; harmless without one. Counters,
    // handlers and settings stay. A start in the same turn (a reload) goes on with the keys kept; else
    // what cannot go then, its note not shown or without the permission to post, is dropped (HeldKeys).
    void stop();
    // Stops now: the kept keys are dropped (HeldKeys tells), and the tap goes with the keys on their way.
    void stopNow();
    bool isStarted() const { return tap_ != nullptr && !stopping_; }
    // The tap is still installed: started, or stopped and waiting for the held keys to go.
    bool hasTap() const { return tap_ != nullptr; }

    HeldKeys& held() { return held_; }
    const HeldKeys& held() const { return held_; }

    // Whether a key is swallowed and routed, by modifiers compared exactly as given: outside a
    // composition, one an open menu takes or a shortcut's.
    static bool routes(uint16_t code, uint64_t flags, bool menuTakes, bool composing, const Shortcuts& shortcuts);

    // Whether an open menu takes the key (the slash menu answers); none takes any without it.
    std::function<bool(uint16_t code, uint64_t flags)> menuTakes;
    Shortcuts shortcutKeys;
    // The application's global hot keys, which the system takes, not Notes: one pressed while keys wait
    // waits in line with them.
    Shortcuts hotKeys;
    KeyHandler onKey;
    // A key that went on to Notes whose `onKey` did not come (the body lost the focus meanwhile): work
    // left to that key's pass is owed now.
    KeyHandler onKeyDropped;
    // A key comes while keys that went on to Notes before it are still to be handed on: what their
    // passes would do (show the slash menu, start an edit that holds the keys) is done now, before the
    // key's verdict reads it.
    std::function<void()> catchUp;
    std::function<void()> onUndoWillPass;
    KeyHandler onRoute;
    // The tap went at last after a stop that kept it for the held keys.
    std::function<void()> onTapGone;

    // Whether a key that went on to Notes is still to be handed to `onKey`.
    bool keyDeliveryDue() const { return deliveriesDue_ > 0; }
    int64_t syntheticSkipped() const { return syntheticSkipped_; }
    int64_t reenabled() const { return reenabled_; }
    int64_t userInputSerial() const { return userInputSerial_; }
    // How long ago the user's last key passed to a Notes body; none since the tap was installed.
    std::optional<Clock::Duration> sinceLastKey() const;
    // What `userInputSerial` comes to once the keys typed so far have landed, those held for an edit and
    // those on their way back included.
    int64_t userInputSerialOnceLanded() const {
        return userInputSerial_ + static_cast<int64_t>(held_.count()) + held_.returning();
    }

private:
    TapVerdict keyDown(const TappedKey& key);
    void tapDisabled();
    // Once stopped: the kept keys that can go, go; once none is on its way, the rest are dropped and the
    // tap goes.
    void finishStop();
    void removeTap();
    // Calls the handler after the delivery delay, unless the monitor has gone; with `whileFocused`, only
    // when a Notes text area still has the focus then. `step` lasts until the handler has returned. A key
    // swallowed to be routed that `reachedNotes` says Notes had after all is handed on as Notes' own.
    void deliverLater(const KeyHandler KeyMonitor::*handler, uint16_t code, uint64_t modifiers, bool whileFocused,
                      std::optional<HeldKeys::Hold> step, std::shared_ptr<const bool> reachedNotes = nullptr);

    TaskQueue& mainLoop_;
    std::shared_ptr<EventTaps> taps_;
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<KeyFocus> focus_;
    int64_t eventMarker_;
    HeldKeys held_;
    std::unique_ptr<EventTap> tap_;
    // Stopped while keys are held: the tap is kept until they have gone.
    bool stopping_ = false;
    int64_t syntheticSkipped_ = 0;
    int64_t reenabled_ = 0;
    int64_t userInputSerial_ = 0;
    std::optional<Clock::TimePoint> lastKeyAt_;
    // Keys passed to Notes whose `onKey` is still to come.
    int64_t deliveriesDue_ = 0;
    // Set when the key last decided on was swallowed to be routed and its verdict came too late: Notes
    // had it. None when that key was not routed.
    std::shared_ptr<bool> routedReachedNotes_;
    // Deliveries still waiting hold it weakly, and do nothing once the monitor has gone.
    std::shared_ptr<KeyMonitor*> self_ = std::make_shared<KeyMonitor*>(this);
};

}  // namespace velloran
