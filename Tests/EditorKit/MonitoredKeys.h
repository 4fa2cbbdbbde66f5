#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EditorKit/KeyMonitor.h"
#include "EditorKit/SlashMenu.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/ManualClock.h"

namespace velloran {

// A key monitor over taps, posting, permissions and a focus that the test holds in its hands, on a loop of
// its own: the beds of the key monitor's tests and of the held keys' driven through its tap.
namespace MonitoredKeys {

inline constexpr int64_t programMarker = 370647253314;
inline constexpr uint16_t keyK = 40;
inline constexpr uint64_t command = EventFlags::command;
inline constexpr uint64_t shift = EventFlags::shift;

// Taps as the platform makes them, with the handlers in the test's hands.
class HeldTaps : public EventTaps {
public:
    class Tap : public EventTap {
    public:
        explicit Tap(HeldTaps& taps) : taps_(taps) {}
        ~Tap() override { --taps_.installed; }
        void enable() override { ++taps_.enables; }

    private:
        HeldTaps& taps_;
    };

    std::unique_ptr<EventTap> tapKeyDowns(Handlers given) override {
        if (refuse) return nullptr;
        handlers = std::move(given);
        ++installed;
        return std::make_unique<Tap>(*this);
    }

    bool refuse = false;
    Handlers handlers;
    int installed = 0;
    int enables = 0;
};

class GrantedPermissions : public Permissions {
public:
    bool accessibilityTrusted() const override { return trusted; }
    void requestAccessibility() override {}
    AccessState inputMonitoring() const override { return listen ? AccessState::granted : AccessState::denied; }
    bool canListenToEvents() const override { return listen; }
    void requestListenToEvents() override {}
    bool canPostEvents() const override { return post; }
    double secondsSinceLastInputEvent() const override { return 0; }
    std::optional<bool> automation(std::string_view) const override { return true; }

    bool trusted = true;
    bool listen = true;
    bool post = true;
};

// The keys posted, as "a(marker)" for the key that types "a".
class PostedKeys : public EventPosting {
public:
    bool postKey(std::optional<int32_t> pid, const PostedKey& key) override {
        posted.push_back(key);
        toProcess.push_back(pid);
        return true;
    }
    bool postClick(const PostedClick&) override { return false; }

    std::vector<PostedKey> posted;
    std::vector<std::optional<int32_t>> toProcess;
};

// The focus as last read; `changedSince` is what reading it again finds has changed.
class SetFocus : public KeyFocus {
public:
    void readAgain() override {
        ++reads;
        if (changedSince) std::exchange(changedSince, nullptr)(*this);
    }
    std::optional<AXElement> focusedArea() override { return inBody ? std::optional(AXElement{4100, 7}) : std::nullopt; }
    bool isComposing(const AXElement&) override { return composing; }
    bool notesIsFrontmost() override { return frontmost; }
    std::optional<KeysTarget> keysGoTo() override { return goesTo; }
    // `goesTo` is what Notes shows now.
    void readNoteAgain() override {}
    uint64_t noteSwitches() override { return switches; }
    std::optional<NotePlace> placeWhenLeft(const std::string& note) override {
        return left && left->uuid == note ? left : std::nullopt;
    }
    // No Notes starts again here.
    std::optional<NotePlace> placeBeforeRestart(const std::string&) override { return std::nullopt; }
    std::optional<NotePlace> shown() override { return reading; }
    bool moveCaret(const NotePlace& shown, UTF16Range at) override {
        if (!reading || shown != *reading || refuseMoves) return false;
        reading->selection = at;
        return true;
    }

    bool inBody = true;
    bool composing = false;
    bool frontmost = true;
    std::optional<KeysTarget> goesTo = KeysTarget{4100, "NOTE-A"};
    int reads = 0;
    std::function<void(SetFocus&)> changedSince;
    // Notes' note switches, the place its note shown was left at, and that note as read.
    uint64_t switches = 0;
    std::optional<NotePlace> left;
    std::optional<NotePlace> reading;
    bool refuseMoves = false;
};

// A call of the monitor's handlers as the test records it.
inline std::string recorded(const char* what, uint16_t code, uint64_t flags) {
    return std::string(what) + "(" + std::to_string(code) + "," + std::to_string(flags) + ")";
}
inline std::string handed(uint16_t code, uint64_t flags = 0) { return recorded("key", code, flags); }
inline std::string routed(uint16_t code, uint64_t flags = 0) { return recorded("route", code, flags); }

struct Monitored {
    ManualClock clock;
    MainLoop loop{clock};
    std::shared_ptr<HeldTaps> taps = std::make_shared<HeldTaps>();
    std::shared_ptr<PostedKeys> posting = std::make_shared<PostedKeys>();
    std::shared_ptr<GrantedPermissions> permissions = std::make_shared<GrantedPermissions>();
    std::shared_ptr<SetFocus> focus = std::make_shared<SetFocus>();
    KeyMonitor monitor{loop, taps, posting, permissions, focus, programMarker};
    std::vector<std::string> calls;
    // What the owners of the holds made by hold() were told, in order.
    std::vector<HeldKeys::GiveUp> givenUp;

    Monitored() {
        monitor.onKey = [this](uint16_t code, uint64_t flags) { calls.push_back(handed(code, flags)); };
        monitor.onRoute = [this](uint16_t code, uint64_t flags) { calls.push_back(routed(code, flags)); };
        monitor.onUndoWillPass = [this] { calls.push_back("undo"); };
    }

    TapVerdict press(uint16_t code, uint64_t flags = 0, int64_t userData = 0, std::u16string characters = {}) {
        return taps->handlers.keyDown(TappedKey{code, flags, userData, std::move(characters)});
    }
    // A posted key coming back through the tap, as the session sends every posted key.
    TapVerdict comesBack(size_t posted) {
        const auto& key = posting->posted.at(posted);
        return press(key.keyCode, key.flags, key.userData, key.characters);
    }
    // A slash menu listing commands shows.
    void openMenu() {
        monitor.menuTakes = [](uint16_t code, uint64_t flags) { return SlashMenu::takesKey(code, flags, true, true); };
    }
    void deliver() {
        clock.advance(KeyMonitor::deliveryDelay);
        loop.runUntilIdle();
    }
    // A hold whose owner is told when it is given up, as an edit's is.
    HeldKeys::Hold hold() {
        return monitor.held().hold({.givenUp = [this](HeldKeys::GiveUp how) { givenUp.push_back(how); }});
    }
    void after(Clock::Duration span) {
        clock.advance(span);
        loop.runUntilIdle();
    }
};

}  // namespace MonitoredKeys

}  // namespace velloran
