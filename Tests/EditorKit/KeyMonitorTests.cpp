#include "EditorKit/KeyMonitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EditorKit/SlashMenu.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/ManualClock.h"

using namespace velloran;

namespace {

constexpr int64_t programMarker = 370647253314;
constexpr uint16_t keyK = 40;
constexpr uint64_t command = EventFlags::command;
constexpr uint64_t shift = EventFlags::shift;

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

    bool inBody = true;
    bool composing = false;
    bool frontmost = true;
    std::optional<KeysTarget> goesTo = KeysTarget{4100, "NOTE-A"};
    int reads = 0;
    std::function<void(SetFocus&)> changedSince;
};

// A call of the monitor's handlers as the test records it.
std::string recorded(const char* what, uint16_t code, uint64_t flags) {
    return std::string(what) + "(" + std::to_string(code) + "," + std::to_string(flags) + ")";
}
std::string handed(uint16_t code, uint64_t flags = 0) { return recorded("key", code, flags); }
std::string routed(uint16_t code, uint64_t flags = 0) { return recorded("route", code, flags); }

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

}  // namespace

TEST(KeyMonitor, routes) {
    const KeyMonitor::Shortcuts shortcuts{{keyK, {command}}, {USKeyboard::returnKey, {command | shift}}};
    struct Case {
        const char* name;
        uint16_t code;
        uint64_t flags;
        bool menuVisible;
        bool menuEmpty;
        bool composing;
        bool routed;
    };
    const Case cases[] = {
        {"composing takes nothing, not even a shortcut", keyK, command, true, false, true, false},
        {"menu: Return", USKeyboard::returnKey, 0, true, false, false, true},
        {"menu: Escape", USKeyboard::escape, 0, true, false, false, true},
        {"menu: up arrow", USKeyboard::upArrow, 0, true, false, false, true},
        {"menu: left arrow", USKeyboard::leftArrow, 0, true, false, false, true},
        {"menu: a letter", keyK, 0, true, false, false, false},
        {"menu: shift-Return without a shortcut", USKeyboard::returnKey, shift, true, false, false, false},
        {"menu: a shortcut", keyK, command, true, false, false, true},
        {"menu: a modified Return that is a shortcut", USKeyboard::returnKey, command | shift, true, false, false, true},
        {"empty menu: Return is the user's line break", USKeyboard::returnKey, 0, true, true, false, false},
        {"empty menu: Escape", USKeyboard::escape, 0, true, true, false, true},
        {"empty menu: down arrow", USKeyboard::downArrow, 0, true, true, false, true},
        {"no menu: Return", USKeyboard::returnKey, 0, false, false, false, false},
        {"no menu: a shortcut", keyK, command, false, false, false, true},
        {"no menu: a shortcut's key with more modifiers", keyK, command | shift, false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyMonitor::routes(c.code, c.flags, SlashMenu::takesKey(c.code, c.flags, c.menuVisible, !c.menuEmpty),
                                     c.composing, shortcuts),
                  c.routed)
            << c.name;
}

TEST(KeyMonitor, CountsRealKeysAndDeliversThemAfterNotesHadThem) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();

    EXPECT_EQ(m.press(USKeyboard::returnKey, 0x100 /* a device bit */), TapVerdict::swallow);
    EXPECT_TRUE(m.calls.empty());  // not before the delay
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{routed(USKeyboard::returnKey)}));
    EXPECT_EQ(m.monitor.userInputSerial(), 1);

    // Command-Z warns at once, and is handed on like any key.
    m.calls.clear();
    EXPECT_EQ(m.press(USKeyboard::z, command), TapVerdict::pass);
    EXPECT_EQ(m.calls, (std::vector<std::string>{"undo"}));
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"undo", handed(USKeyboard::z, command)}));

    // During a composition Return belongs to the input method.
    m.calls.clear();
    m.focus->composing = true;
    EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::pass);
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{handed(USKeyboard::returnKey)}));
    EXPECT_EQ(m.monitor.userInputSerial(), 3);
}

TEST(KeyMonitor, DecidesAKeyItWouldRouteOnTheFocusAsItIsNow) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    m.monitor.shortcutKeys = {{keyK, {command}}};

    // An input method began composing after the last reading: its Return commits, it is not the menu's.
    m.focus->changedSince = [](SetFocus& now) { now.composing = true; };
    EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::pass);
    // The composition ended since: Escape is the menu's again.
    m.focus->changedSince = [](SetFocus& now) { now.composing = false; };
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    m.deliver();
    // The user clicked into Notes' search field: the shortcut is still routed, Notes being in front.
    m.focus->changedSince = [](SetFocus& now) { now.inBody = false; };
    EXPECT_EQ(m.press(keyK, command), TapVerdict::swallow);
    m.deliver();
    // Another application came to front: its ⌘K is its own.
    m.focus->changedSince = [](SetFocus& now) { now.frontmost = false; };
    EXPECT_EQ(m.press(keyK, command), TapVerdict::pass);
    EXPECT_EQ(m.focus->reads, 4);

    // Keys no menu or shortcut takes go on as last read, without a reading of their own.
    m.focus->inBody = true;
    m.focus->frontmost = true;
    EXPECT_EQ(m.press(keyK), TapVerdict::pass);
    EXPECT_EQ(m.press(USKeyboard::returnKey, shift), TapVerdict::pass);
    EXPECT_EQ(m.focus->reads, 4);
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{handed(USKeyboard::returnKey), routed(USKeyboard::escape), routed(keyK, command),
                                                 handed(keyK), handed(USKeyboard::returnKey, shift)}));
}

TEST(KeyMonitor, SkipsTheProgramsOwnKeys) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    EXPECT_EQ(m.press(USKeyboard::returnKey, 0, programMarker), TapVerdict::pass);
    m.deliver();
    EXPECT_EQ(m.monitor.syntheticSkipped(), 1);
    EXPECT_EQ(m.monitor.userInputSerial(), 0);
    EXPECT_TRUE(m.calls.empty());
}

TEST(KeyMonitor, RoutesShortcutsOutsideTheBodyOnlyWhileNotesIsFrontmost) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.monitor.shortcutKeys = {{keyK, {command}}};
    m.focus->inBody = false;  // Notes' search field

    EXPECT_EQ(m.press(keyK, command), TapVerdict::swallow);
    EXPECT_EQ(m.press(keyK, 0), TapVerdict::pass);
    m.focus->frontmost = false;
    EXPECT_EQ(m.press(keyK, command), TapVerdict::pass);
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{routed(keyK, command)}));
    EXPECT_EQ(m.monitor.userInputSerial(), 0);
}

TEST(KeyMonitor, ARoutedKeyWhoseFocusLeftIsSwallowedAndDeliveredNowhere) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    m.focus->inBody = false;
    m.deliver();
    EXPECT_TRUE(m.calls.empty());
}

TEST(KeyMonitor, ReenablesADisabledTapAndStartsOnlyOnce) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    ASSERT_TRUE(m.monitor.start());
    EXPECT_EQ(m.taps->installed, 1);
    EXPECT_EQ(m.taps->enables, 2);

    m.taps->handlers.disabled();
    EXPECT_EQ(m.monitor.reenabled(), 1);
    EXPECT_EQ(m.taps->enables, 3);
    EXPECT_TRUE(m.monitor.isStarted());

    m.monitor.stop();
    EXPECT_EQ(m.taps->installed, 0);
    m.monitor.stop();  // harmless
    EXPECT_EQ(m.monitor.reenabled(), 1);
}

TEST(KeyMonitor, StartsNeitherWithoutPermissionsNorWithoutATap) {
    Monitored m;
    m.permissions->listen = false;
    EXPECT_FALSE(m.monitor.start());
    m.permissions->listen = true;
    m.permissions->trusted = false;
    EXPECT_FALSE(m.monitor.start());
    m.permissions->trusted = true;
    m.taps->refuse = true;
    EXPECT_FALSE(m.monitor.start());
    EXPECT_FALSE(m.monitor.isStarted());
}

TEST(KeyMonitor, ADeliveryDueAfterTheMonitorWentDoesNothing) {
    Monitored m;
    auto monitor = std::make_unique<KeyMonitor>(m.loop, m.taps, m.posting, m.permissions, m.focus, programMarker);
    int delivered = 0;
    monitor->onKey = [&](uint16_t, uint64_t) { ++delivered; };
    ASSERT_TRUE(monitor->start());
    m.taps->handlers.keyDown(TappedKey{keyK, 0, 0});
    monitor.reset();
    EXPECT_EQ(m.taps->installed, 0);  // its tap went first
    m.deliver();
    EXPECT_EQ(delivered, 0);
}

TEST(KeyMonitor, KeysTypedDuringAHoldComeBackInTheirOrderWhenTheLastHoldGoes) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    constexpr int64_t held = HeldKeys::heldKeyMarker;
    std::optional<HeldKeys::Hold> outer = m.monitor.held().hold();
    {
        auto inner = m.monitor.held().hold();
        EXPECT_EQ(m.press(0, 0, 0, u"后"), TapVerdict::swallow);
        EXPECT_EQ(m.press(USKeyboard::z, command), TapVerdict::swallow) << "an undo too waits for the edit's end";
    }
    EXPECT_EQ(m.press(keyK, shift), TapVerdict::swallow);
    m.deliver();
    EXPECT_TRUE(m.calls.empty()) << "nothing reached Notes, so nothing is counted or handed on";
    EXPECT_EQ(m.monitor.userInputSerial(), 0);
    EXPECT_TRUE(m.posting->posted.empty());
    EXPECT_EQ(m.monitor.held().count(), 3u);

    outer.reset();
    ASSERT_EQ(m.posting->posted.size(), 3u);
    EXPECT_EQ(m.posting->posted[0], (PostedKey{.keyCode = 0, .down = true, .userData = held, .characters = u"后"}));
    EXPECT_EQ(m.posting->posted[1], (PostedKey{.keyCode = USKeyboard::z, .down = true, .flags = command, .userData = held}));
    EXPECT_EQ(m.posting->posted[2], (PostedKey{.keyCode = keyK, .down = true, .flags = shift, .userData = held}));
    EXPECT_EQ(m.posting->toProcess[0], 4100) << "to Notes, where the user typed it";
    // A key typed before those came back goes behind them, once its swallow has counted.
    EXPECT_EQ(m.press(keyK, 0), TapVerdict::swallow);
    EXPECT_EQ(m.posting->posted.size(), 3u);
    m.loop.runUntilIdle();
    ASSERT_EQ(m.posting->posted.size(), 4u);
    EXPECT_EQ(m.posting->posted[3].userData, held);

    // Back through the tap they are the user's keys, in their order.
    for (size_t key = 0; key < 4; ++key) EXPECT_EQ(m.comesBack(key), TapVerdict::pass) << key;
    m.deliver();
    EXPECT_EQ(m.calls,
              (std::vector<std::string>{"undo", handed(0), handed(USKeyboard::z, command), handed(keyK, shift), handed(keyK)}));
    EXPECT_EQ(m.monitor.userInputSerial(), 4);
    EXPECT_EQ(m.monitor.syntheticSkipped(), 0);
    EXPECT_EQ(m.press(keyK, 0), TapVerdict::pass) << "with none on their way, keys pass again";
}

TEST(KeyMonitor, AHoldLetsKeysPassThatItCouldNotGiveBackAndAStopGivesBackWhatItHeldOnceItsEditEnds) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    {
        // Without the permission to post, a held key would be lost.
        m.permissions->post = false;
        auto hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(keyK), TapVerdict::pass);
        // Outside the body the user types elsewhere.
        m.permissions->post = true;
        m.focus->inBody = false;
        EXPECT_EQ(m.press(keyK), TapVerdict::pass);
        m.focus->inBody = true;
        // The program's own keys go through.
        EXPECT_EQ(m.press(USKeyboard::z, command, programMarker), TapVerdict::pass);
        EXPECT_EQ(m.press(keyK), TapVerdict::swallow);
        m.monitor.stop();
        EXPECT_TRUE(m.posting->posted.empty()) << "the edit that holds it has not ended yet";
    }
    EXPECT_EQ(m.posting->posted.size(), 1u) << "its end lets it go";
    ASSERT_TRUE(m.monitor.start());
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);
    EXPECT_EQ(m.press(keyK), TapVerdict::pass);
    // A monitor gone before its hold: the hold's end does nothing.
    auto monitor = std::make_unique<KeyMonitor>(m.loop, m.taps, m.posting, m.permissions, m.focus, programMarker);
    auto hold = monitor->held().hold();
    monitor.reset();
}

TEST(KeyMonitor, KeysTypedAfterARoutedKeyWaitForWhatItsHandlerStarted) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    std::optional<HeldKeys::Hold> command;
    m.monitor.onRoute = [&](uint16_t code, uint64_t) {
        if (code == USKeyboard::returnKey) command = m.monitor.held().hold();  // the chosen command runs on
    };
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    EXPECT_EQ(m.press(keyK), TapVerdict::swallow) << "typed before the menu had its Escape";
    m.deliver();
    ASSERT_EQ(m.posting->posted.size(), 1u);
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);

    EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::swallow);
    EXPECT_EQ(m.press(keyK), TapVerdict::swallow);
    m.deliver();
    EXPECT_EQ(m.posting->posted.size(), 1u) << "the command's edit runs";
    command.reset();
    ASSERT_EQ(m.posting->posted.size(), 2u);
    EXPECT_EQ(m.posting->posted[1].keyCode, keyK);
}

TEST(KeyMonitor, AKeyWhoseSwallowCameTooLateIsNotPostedAgain) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    {
        auto hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
        EXPECT_EQ(m.press(0, 0, 0, u"后"), TapVerdict::swallow);
        m.taps->handlers.passedLate(TappedKey{0, 0, 0, u"后"});  // Notes had it all the same
        EXPECT_EQ(m.monitor.held().count(), 1u);
    }
    ASSERT_EQ(m.posting->posted.size(), 1u);
    EXPECT_EQ(m.posting->posted[0].keyCode, keyK);
    // Typed while that one is on its way back, and let through late too.
    EXPECT_EQ(m.press(USKeyboard::z), TapVerdict::swallow);
    m.taps->handlers.passedLate(TappedKey{USKeyboard::z, 0, 0});
    m.loop.runUntilIdle();
    EXPECT_EQ(m.posting->posted.size(), 1u);
    // A late routed key was never held: nothing to take back.
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);
    m.openMenu();
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    m.taps->handlers.passedLate(TappedKey{USKeyboard::escape, 0, 0});
    m.deliver();
    EXPECT_EQ(m.posting->posted.size(), 1u);
}

// The held keys themselves, through the monitor's tap.

TEST(HeldKeys, KeysGoToNotesAndTheNoteTheyWereTypedInWhateverIsInFrontWhenTheHoldEnds) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    const KeysTarget noteA{4100, "NOTE-A"};
    const KeysTarget noteB{4100, "NOTE-B"};
    {
        auto hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
        // The user clicks another note while the edit runs.
        m.focus->goesTo = noteB;
        EXPECT_EQ(m.press(USKeyboard::z), TapVerdict::swallow) << "typed into the other note, behind the first";
    }
    ASSERT_EQ(m.posting->posted.size(), 1u) << "only the key of the note Notes shows";
    EXPECT_EQ(m.posting->posted[0].keyCode, USKeyboard::z);
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);
    EXPECT_EQ(m.press(USKeyboard::z), TapVerdict::pass) << "the other note's keys do not wait for the first note";
    m.monitor.held().releaseWaiting();
    EXPECT_EQ(m.posting->posted.size(), 1u);
    EXPECT_EQ(m.monitor.held().count(), 1u);

    // Back in its note, with another application in front by now: the key still goes to Notes.
    m.focus->goesTo = noteA;
    m.focus->frontmost = false;
    m.focus->inBody = false;
    m.monitor.held().releaseWaiting();
    ASSERT_EQ(m.posting->posted.size(), 2u);
    EXPECT_EQ(m.posting->posted[1].characters, u"k");
    EXPECT_EQ(m.posting->toProcess[1], 4100);
    EXPECT_EQ(m.monitor.held().count(), 0u);
}

// Logged holds given up, seen by a test for as long as it runs.
struct LogSeen {
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    LogSeen() { Log::addSink(sink); }
    ~LogSeen() { Log::removeSink(sink); }
    LogSeen(const LogSeen&) = delete;
    LogSeen& operator=(const LogSeen&) = delete;
    bool givenUp(std::string_view reason) const {
        for (const auto& entry : sink->entries())
            if (entry.category == "editor" && entry.message.find("放弃占用按键的编辑") != std::string::npos &&
                entry.message.find(reason) != std::string::npos)
                return true;
        return false;
    }
};

// The user typed into one note, then another, and is in a third as the edit ends: the log says which
// notes wait for keys, each once.
TEST(HeldKeys, TheLogNamesEveryNoteWhoseKeysWait) {
    Monitored m;
    LogSeen log;
    ASSERT_TRUE(m.monitor.start());
    {
        auto hold = m.monitor.held().hold();
        m.press(keyK, 0, 0, u"k");
        m.press(keyK, 0, 0, u"k");
        m.focus->goesTo = KeysTarget{4100, "NOTE-B"};
        m.press(USKeyboard::z, 0, 0, u"z");
        m.focus->goesTo = KeysTarget{4100, "NOTE-C"};
    }
    ASSERT_EQ(m.monitor.held().count(), 3u);
    std::vector<std::string> waiting;
    for (const auto& entry : log.sink->entries())
        if (entry.message.starts_with("按键等待原笔记")) waiting.push_back(entry.message);
    EXPECT_EQ(waiting, (std::vector<std::string>{"按键等待原笔记 count=2 note=NOTE-A", "按键等待原笔记 count=1 note=NOTE-B"}));
}

// Each hold has its own deadline, counted from its own start: one that ends in time leaves none behind,
// and one that joins a hold about to be given up is not given up with it.
TEST(HeldKeys, AHoldWhoseEditNeverEndsIsGivenUpAtItsOwnDeadlineAndItsKeysGoToTheirNote) {
    Monitored m;
    LogSeen log;
    ASSERT_TRUE(m.monitor.start());
    constexpr auto justBefore = HeldKeys::holdDeadline - std::chrono::milliseconds(1);

    std::optional<HeldKeys::Hold> first = m.monitor.held().hold();
    m.after(HeldKeys::holdDeadline / 2);
    first.reset();
    first = m.monitor.held().hold();  // the next edit, from here
    m.after(justBefore);
    EXPECT_FALSE(log.givenUp("deadline"));

    // That edit never ends; another one joins it a moment before its deadline.
    EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
    m.focus->goesTo = KeysTarget{4100, "NOTE-B"};
    EXPECT_EQ(m.press(USKeyboard::z, 0, 0, u"z"), TapVerdict::swallow);
    auto second = m.monitor.held().hold();
    m.after(std::chrono::milliseconds(1));
    EXPECT_TRUE(log.givenUp("deadline"));
    EXPECT_TRUE(m.posting->posted.empty()) << "the keys wait for the hold that joined";
    m.after(HeldKeys::holdDeadline / 2);
    EXPECT_EQ(m.press(USKeyboard::a, 0, 0, u"a"), TapVerdict::swallow);
    first.reset();  // its late end does nothing
    EXPECT_TRUE(m.posting->posted.empty());

    second = {};
    ASSERT_EQ(m.posting->posted.size(), 2u) << "the keys of the note Notes shows go";
    EXPECT_EQ(m.posting->posted[0].characters, u"z");
    EXPECT_EQ(m.posting->posted[1].characters, u"a");
    EXPECT_EQ(m.posting->toProcess[0], 4100);
    EXPECT_EQ(m.monitor.held().count(), 1u);
    EXPECT_TRUE(m.monitor.held().keepsKeysFor("NOTE-A")) << "the other waits for its own note";
}

TEST(HeldKeys, AHoldFromBeforeAStopHoldsNoKeyAfterTheStart) {
    Monitored m;
    LogSeen log;
    ASSERT_TRUE(m.monitor.start());
    std::optional<HeldKeys::Hold> cancelled = m.monitor.held().hold();
    EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
    m.monitor.stop();
    EXPECT_TRUE(m.posting->posted.empty());
    ASSERT_TRUE(m.monitor.start());
    EXPECT_TRUE(log.givenUp("restart"));
    ASSERT_EQ(m.posting->posted.size(), 1u) << "its keys go to their note";
    EXPECT_EQ(m.posting->toProcess[0], 4100);
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);
    EXPECT_EQ(m.press(USKeyboard::z), TapVerdict::pass);

    // Its late end takes nothing from a hold begun since.
    auto current = m.monitor.held().hold();
    cancelled.reset();
    EXPECT_EQ(m.press(keyK), TapVerdict::swallow);
    EXPECT_EQ(m.posting->posted.size(), 1u);
}

TEST(HeldKeys, KeysBeyondTheCapOfAHoldGoOnInTheirOrder) {
    Monitored m;
    LogSeen log;
    ASSERT_TRUE(m.monitor.start());
    auto hold = m.monitor.held().hold();
    for (size_t key = 0; key + 1 < HeldKeys::heldKeysCap; ++key)
        ASSERT_EQ(m.press(static_cast<uint16_t>(key)), TapVerdict::swallow) << key;
    m.loop.runUntilIdle();
    EXPECT_TRUE(m.posting->posted.empty());
    EXPECT_EQ(m.press(static_cast<uint16_t>(HeldKeys::heldKeysCap - 1)), TapVerdict::swallow);
    EXPECT_TRUE(log.givenUp("cap"));
    m.loop.runUntilIdle();
    ASSERT_EQ(m.posting->posted.size(), HeldKeys::heldKeysCap);
    for (size_t key = 0; key < HeldKeys::heldKeysCap; ++key) EXPECT_EQ(m.posting->posted[key].keyCode, key);
    EXPECT_EQ(m.monitor.held().count(), 0u);
}

// The cap counts the keys held while the hold lasts: neither keys still waiting for their note from an
// earlier hold, nor those typed while its edit takes itself back, end it early.
TEST(HeldKeys, TheCapCountsOnlyTheKeysOfTheHoldItBounds) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    {
        auto hold = m.hold();
        for (size_t key = 0; key + 1 < HeldKeys::heldKeysCap; ++key) m.press(keyK, 0, 0, u"k");
        m.focus->goesTo = KeysTarget{4100, "NOTE-B"};
    }
    ASSERT_EQ(m.monitor.held().count(), HeldKeys::heldKeysCap - 1) << "they wait for NOTE-A";
    {
        auto hold = m.hold();
        EXPECT_EQ(m.press(USKeyboard::z, 0, 0, u"z"), TapVerdict::swallow);
        EXPECT_TRUE(m.givenUp.empty()) << "the new hold has held one key";
    }
    ASSERT_EQ(m.posting->posted.size(), 1u);

    m.focus->goesTo = KeysTarget{4100, "NOTE-A"};
    m.monitor.held().releaseWaiting();
    m.posting->posted.clear();
    auto hold = m.hold();
    for (size_t key = 0; key < HeldKeys::heldKeysCap; ++key) m.press(keyK, 0, 0, u"k");
    ASSERT_EQ(m.givenUp, (std::vector{HeldKeys::GiveUp::takeBack}));
    EXPECT_EQ(m.press(USKeyboard::z, 0, 0, u"z"), TapVerdict::swallow);
    m.loop.runUntilIdle();
    EXPECT_EQ(m.givenUp.size(), 1u);
    EXPECT_TRUE(m.posting->posted.empty()) << "the edit is still taking itself back";
    hold = {};
    ASSERT_EQ(m.posting->posted.size(), HeldKeys::heldKeysCap + 1);
    EXPECT_EQ(m.posting->posted.back().characters, u"z");
}

// A given-up hold's keys wait for its edit to take back what it wrote, as long as the edit keeps its
// hold; then it is told to stop, and the keys go. A restart after a stop gives the hold up the same way.
TEST(HeldKeys, TheKeysOfAGivenUpHoldWaitForItsEditToTakeItselfBack) {
    for (bool restart : {false, true}) {
        for (bool takesTooLong : {false, true}) {
            SCOPED_TRACE(std::string(restart ? "restart" : "deadline") + (takesTooLong ? ", too long" : ""));
            Monitored m;
            ASSERT_TRUE(m.monitor.start());
            std::optional<HeldKeys::Hold> hold = m.hold();
            EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
            if (restart) {
                m.monitor.stop();
                ASSERT_TRUE(m.monitor.start());
            } else {
                m.after(HeldKeys::holdDeadline);
            }
            ASSERT_EQ(m.givenUp, (std::vector{HeldKeys::GiveUp::takeBack}));
            EXPECT_TRUE(m.posting->posted.empty()) << "the edit is still taking itself back";
            EXPECT_EQ(m.press(USKeyboard::z, 0, 0, u"z"), TapVerdict::swallow) << "keys typed meanwhile wait behind";
            if (takesTooLong) {
                m.after(HeldKeys::takeBackDeadline);
                EXPECT_EQ(m.givenUp, (std::vector{HeldKeys::GiveUp::takeBack, HeldKeys::GiveUp::stop}));
            } else {
                hold.reset();
                EXPECT_EQ(m.givenUp.size(), 1u);
            }
            ASSERT_EQ(m.posting->posted.size(), 2u);
            EXPECT_EQ(m.posting->posted[0].characters, u"k");
            EXPECT_EQ(m.posting->posted[1].characters, u"z");
        }
    }
}

// A ⌘Z the holding edit takes for itself is not held: replayed after the edit it would undo a step more.
// Any further ⌘Z before the edit is over goes the same way; without an edit to take it, it waits.
TEST(HeldKeys, AnUndoTypedDuringAHoldGoesToTheEditHoldingTheKeys) {
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes);
        Monitored m;
        int asked = 0;
        m.monitor.held().onUndoDuringHold = [&] {
            ++asked;
            return takes;
        };
        std::vector<bool> holding;
        // Told of the notes keys wait for as well: only a change of holding counts here.
        m.monitor.held().onChanged = [&] {
            bool now = m.monitor.held().holdingKeys();
            if (holding.empty() || holding.back() != now) holding.push_back(now);
        };
        ASSERT_TRUE(m.monitor.start());
        std::optional<HeldKeys::Hold> hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
        EXPECT_EQ(m.press(USKeyboard::z, EventFlags::command), TapVerdict::swallow);
        EXPECT_EQ(m.press(USKeyboard::z, EventFlags::command), TapVerdict::swallow);
        EXPECT_EQ(asked, takes ? 1 : 2);
        EXPECT_EQ(m.monitor.held().count(), takes ? 1u : 3u);
        hold.reset();
        EXPECT_EQ(m.posting->posted.size(), takes ? 1u : 3u);
        EXPECT_EQ(holding, (std::vector<bool>{true, false}));

        // The next edit's ⌘Z is asked about again.
        hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(USKeyboard::z, EventFlags::command), TapVerdict::swallow);
        EXPECT_EQ(asked, takes ? 2 : 3);
    }
}
