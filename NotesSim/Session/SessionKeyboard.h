#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/SessionMessage.h"
#include "Platform/TaskQueue.h"
#include "Platform/Timer.h"

namespace velloran {

// What the input method makes of a key: its marked text with the caret that far into it, or the text
// it commits.
struct Composition {
    std::u16string text;
    int64_t caret = 0;
    bool commit = false;
};

// One key-down on its way through the session: a hands key, or one a client posted.
struct SessionKey {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    int64_t userData = 0;
    // What the key types when it is typed text: a character no US key types comes with key code 0, as
    // the platform gives typed Unicode text; empty for a key that types what its code says.
    std::u16string characters;
    // Posted to a Notes process: it reaches that Notes whatever window has the key focus, and goes with it
    // when it quits first, as an event posted to a process that has ended.
    std::optional<int32_t> toProcess;
    // A key the input method takes, what it makes of it: it passes the taps as the key it is, as on the
    // platform, where the input method sees keys after the taps.
    std::optional<Composition> composition;
};

// A window of a client that has the key focus instead of the Notes window.
struct ClientKeyWindow {
    uint64_t client = 0;
    int64_t window = 0;
};

// The window server's key path: every key-down passes the clients' taps, the newest first, then goes to
// the client whose hot key it is, else to the key window. A tap holds the key until its client's verdict; a verdict that does not come within
// the wait lets the key go on and disables the tap, which the client is told, as the platform does.
// Keys keep their order: one waiting for a verdict holds back those behind it. Main loop only.
class SessionKeyboard {
public:
    using Sender = std::function<void(uint64_t client, const SessionEvent& event)>;
    // Delivers a key that no tap swallowed to the key window; none: the Notes window.
    using Deliver = std::function<void(const SessionKey& key, const std::optional<ClientKeyWindow>& window)>;

    SessionKeyboard(TaskQueue& loop, Clock::Duration wait, Sender sender, Deliver deliver);

    // A new enabled tap of the client, at the head of the taps; its number.
    int64_t addTap(uint64_t client);
    // False when the client has no such tap.
    bool enableTap(uint64_t client, int64_t tap);
    bool removeTap(uint64_t client, int64_t tap);
    // The client's verdict on the key its tap holds; false when it holds none of that number any more
    // (it came too late).
    bool verdict(uint64_t client, int64_t tap, int64_t key, bool swallow);
    // The client's window takes the key focus; none gives it back to Notes.
    void setKeyWindow(std::optional<ClientKeyWindow> window) { keyWindow_ = window; }
    const std::optional<ClientKeyWindow>& keyWindow() const { return keyWindow_; }
    // A hot key of the client, its modifiers as event flags; none when that combination is registered
    // already, by any client, or is the system's own.
    std::optional<int64_t> addHotKey(uint64_t client, uint16_t keyCode, uint64_t flags);
    bool removeHotKey(uint64_t client, int64_t hotKey);
    // Its taps and hot keys go and its window loses the key focus.
    void forget(uint64_t client);

    // Queues the key; with nothing ahead of it and no enabled tap, it reaches the key window at once.
    void press(const SessionKey& key);
    // A key the client posts: when it is the oldest input-method key the client's tap swallowed, it
    // carries that composition again, since the input method reads a posted copy of its key as it read
    // the key. The hands say what a key composes, so the session keeps what it would make of the copy.
    void recompose(uint64_t client, SessionKey& key);
    // Runs the action once every key pressed before it has passed the taps, as the user's next act comes
    // after their keys; at once when none waits.
    void afterKeys(std::function<void()> action);

private:
    struct Tap {
        uint64_t client;
        bool enabled = true;
    };
    struct HotKey {
        uint64_t client;
        uint16_t keyCode;
        uint64_t flags;
    };
    struct Waiting {
        SessionKey key;
        int64_t number;
        int64_t tap;  // the tap that holds it; 0 before the first
        Clock::TimePoint deadline;
        std::unique_ptr<Timer> late;  // the wait for its verdict
        std::function<void()> action;  // in a key's place: run as it comes to the front
    };

    // Moves the front key on past the taps after `after`, until one holds it or it is delivered.
    void advance(int64_t after);
    void timedOut(int64_t key);
    // Hands the key to the client whose hot key it is; false when it is none's.
    bool firesHotKey(const SessionKey& key);

    TaskQueue& loop_;
    Clock::Duration wait_;
    Sender sender_;
    Deliver deliver_;
    std::map<int64_t, Tap, std::greater<>> taps_;  // the newest first
    int64_t nextTap_ = 1;
    std::deque<Waiting> queue_;
    int64_t nextKey_ = 1;
    std::optional<ClientKeyWindow> keyWindow_;
    std::map<int64_t, HotKey> hotKeys_;
    // Per client, the input-method keys its taps swallowed and it has not posted again, oldest first.
    std::map<uint64_t, std::deque<SessionKey>> swallowedCompositions_;
    int64_t nextHotKey_ = 1;
};

}  // namespace velloran
