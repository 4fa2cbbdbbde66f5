// The key monitor: what it swallows, routes and hands on, and when.
#include "EditorKit/KeyMonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/SlashMenu.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"
#include "Tests/EditorKit/MonitoredKeys.h"

using namespace velloran;
using namespace velloran::MonitoredKeys;

// Tests the decision alone, without a tap or a loop. The menu's claim on the key is worked out
// first by SlashMenu::takesKey and passed in, so a row covers both functions together.
TEST(KeyMonitor, routes) {
    // Each key code maps to the modifier combinations that make it a shortcut. A combination has
    // to match exactly: Command-K is one here, Command-Shift-K is not.
    const KeyMonitor::Shortcuts shortcuts{{keyK, {command}}, {USKeyboard::returnKey, {command | shift}}};
    struct Case {
        const char* name;
        uint16_t code;
        uint64_t flags;
        bool menuVisible;
        // Passed on negated, since takesKey asks whether the menu has something to choose.
        bool menuEmpty;
        bool composing;
        bool routed;
    };
    // A composition outranks menu and shortcuts alike. A visible menu takes Return, Escape and the
    // arrows without modifiers; an empty one gives up Return but keeps Escape and the down arrow.
    // Shortcuts hold with or without a menu.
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

    // The extra bit is no modifier the monitor looks at. The key still counts as a plain Return,
    // and it is delivered below without that bit.
    EXPECT_EQ(m.press(USKeyboard::returnKey, 0x100 /* a device bit */), TapVerdict::swallow);
    EXPECT_TRUE(m.calls.empty());  // not before the delay
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{routed(USKeyboard::returnKey)}));
    // A swallowed key counts as user input too, although Notes did not receive it.
    EXPECT_EQ(m.monitor.userInputSerial(), 1);

    // Command-Z warns at once, and is handed on like any key.
    m.calls.clear();
    EXPECT_EQ(m.press(USKeyboard::z, command), TapVerdict::pass);
    // Checked before deliver(): the undo warning is raised inside the tap's callback, while the
    // key itself is handed on after the delay.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"undo"}));
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"undo", handed(USKeyboard::z, command)}));

    // During a composition Return belongs to the input method.
    m.calls.clear();
    m.focus->composing = true;
    EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::pass);
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{handed(USKeyboard::returnKey)}));
    // The routed Return, Command-Z and the Return of the composition make three.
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
    // Delivered before the next press, because a key typed into the body while a routed one is
    // still due would be held back.
    m.deliver();
    // The user clicked into Notes' search field: the shortcut is still routed, Notes being in front.
    m.focus->changedSince = [](SetFocus& now) { now.inBody = false; };
    EXPECT_EQ(m.press(keyK, command), TapVerdict::swallow);
    m.deliver();
    // Another application came to front: its ⌘K is its own.
    m.focus->changedSince = [](SetFocus& now) { now.frontmost = false; };
    EXPECT_EQ(m.press(keyK, command), TapVerdict::pass);
    // One fresh reading for each of the four presses that the menu or a shortcut could claim.
    EXPECT_EQ(m.focus->reads, 4);

    // Keys no menu or shortcut takes go on as last read, without a reading of their own.
    m.focus->inBody = true;
    m.focus->frontmost = true;
    EXPECT_EQ(m.press(keyK), TapVerdict::pass);
    EXPECT_EQ(m.press(USKeyboard::returnKey, shift), TapVerdict::pass);
    EXPECT_EQ(m.focus->reads, 4);
    m.deliver();
    // The Command-K typed in the other application is missing: it was neither routed nor handed
    // on.
    EXPECT_EQ(m.calls, (std::vector<std::string>{handed(USKeyboard::returnKey), routed(USKeyboard::escape), routed(keyK, command),
                                                 handed(keyK), handed(USKeyboard::returnKey, shift)}));
}

TEST(KeyMonitor, SkipsTheProgramsOwnKeys) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    // The open menu would take this Return from the user. The marker makes it pass, and it adds to
    // the count of skipped keys instead of the user's.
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
    // Passes although a routed key is still due: outside the body nothing is held back. It is not
    // handed on either, as the calls below show.
    EXPECT_EQ(m.press(keyK, 0), TapVerdict::pass);
    m.focus->frontmost = false;
    EXPECT_EQ(m.press(keyK, command), TapVerdict::pass);
    m.deliver();
    EXPECT_EQ(m.calls, (std::vector<std::string>{routed(keyK, command)}));
    // The count covers keys typed into the body, so even the routed shortcut leaves it at 0.
    EXPECT_EQ(m.monitor.userInputSerial(), 0);
}

TEST(KeyMonitor, ARoutedKeyWhoseFocusLeftIsSwallowedAndDeliveredNowhere) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    // The focus moves between swallow and delivery. It is looked at again on delivery, so the menu
    // gets no key meant for a place the user has left.
    m.focus->inBody = false;
    m.deliver();
    EXPECT_TRUE(m.calls.empty());
}

TEST(KeyMonitor, ReenablesADisabledTapAndStartsOnlyOnce) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    ASSERT_TRUE(m.monitor.start());
    // The second start reuses the tap that is there and just enables it again, which is why two
    // enables stand against one installation.
    EXPECT_EQ(m.taps->installed, 1);
    EXPECT_EQ(m.taps->enables, 2);

    auto log = std::make_shared<MemoryLogSink>();
    // The sink is attached around this one call, so the line found below comes from the disabled
    // tap.
    Log::addSink(log);
    m.taps->handlers.disabled();
    Log::removeSink(log);
    EXPECT_EQ(m.monitor.reenabled(), 1);
    EXPECT_EQ(m.taps->enables, 3);
    EXPECT_TRUE(m.monitor.isStarted());
    EXPECT_TRUE(log->contains("按键监听被系统停用")) << "keys typed meanwhile went past unseen";

    m.monitor.stop();
    EXPECT_EQ(m.taps->installed, 0);
    m.monitor.stop();  // harmless
    // Stopping leaves the count of re-enabled taps as it was.
    EXPECT_EQ(m.monitor.reenabled(), 1);
}

TEST(KeyMonitor, StartsNeitherWithoutPermissionsNorWithoutATap) {
    Monitored m;
    // Each switch is turned back before the next is tried, so every refusal has a single cause.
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
    // Held by a pointer so that it can be destroyed while its delivery still waits on the loop
    // that m owns.
    auto monitor = std::make_unique<KeyMonitor>(m.loop, m.taps, m.posting, m.permissions, m.focus, programMarker);
    int delivered = 0;
    monitor->onKey = [&](uint16_t, uint64_t) { ++delivered; };
    ASSERT_TRUE(monitor->start());
    m.taps->handlers.keyDown(TappedKey{keyK, 0, 0});
    // The delivery is queued by now and runs in deliver() below. It must notice that its monitor
    // is gone and touch nothing of it.
    monitor.reset();
    EXPECT_EQ(m.taps->installed, 0);  // its tap went first
    m.deliver();
    EXPECT_EQ(delivered, 0);
}

TEST(KeyMonitor, KeysTypedDuringAHoldComeBackInTheirOrderWhenTheLastHoldGoes) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    constexpr int64_t held = HeldKeys::heldKeyMarker;
    // Optional, so that the test can end this hold at a chosen moment with reset().
    std::optional<HeldKeys::Hold> outer = m.monitor.held().hold();
    {
        auto inner = m.monitor.held().hold();
        // The arguments are key code, flags, user data and characters. The characters are kept
        // with the held key so that it comes back as the same text.
        EXPECT_EQ(m.press(0, 0, 0, u"后"), TapVerdict::swallow);
        EXPECT_EQ(m.press(USKeyboard::z, command), TapVerdict::swallow) << "an undo too waits for the edit's end";
    }
    // The inner hold has ended, but the outer one still stands. Keys are let go when the last hold
    // ends, not the first.
    EXPECT_EQ(m.press(keyK, shift), TapVerdict::swallow);
    m.deliver();
    EXPECT_TRUE(m.calls.empty()) << "nothing reached Notes, so nothing is counted or handed on";
    EXPECT_EQ(m.monitor.userInputSerial(), 0);
    EXPECT_TRUE(m.posting->posted.empty());
    EXPECT_EQ(m.monitor.held().count(), 3u);

    // Ending the last hold posts the keys at once, in the order typed and marked as held, so that
    // the tap can tell them from the program's own keys.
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
        // Holding a key is a promise to post it later. Without the permission to do so the key
        // passes, even though the edit is still running.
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
        // Stopping while the hold is open must not post the key into the running edit; it stays
        // held until the scope ends.
        m.monitor.stop();
        EXPECT_TRUE(m.posting->posted.empty()) << "the edit that holds it has not ended yet";
    }
    EXPECT_EQ(m.posting->posted.size(), 1u) << "its end lets it go";
    ASSERT_TRUE(m.monitor.start());
    // The key held before the stop returns to the restarted monitor and still counts as one of
    // those on their way, so the next key passes.
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);
    EXPECT_EQ(m.press(keyK), TapVerdict::pass);
    // A monitor gone before its hold: the hold's end does nothing.
    auto monitor = std::make_unique<KeyMonitor>(m.loop, m.taps, m.posting, m.permissions, m.focus, programMarker);
    // This hold outlives its monitor and ends with the test. Its end must not reach into the
    // destroyed object.
    auto hold = monitor->held().hold();
    monitor.reset();
}

TEST(KeyMonitor, KeysTypedAfterARoutedKeyWaitForWhatItsHandlerStarted) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    m.openMenu();
    // Hides the modifier mask of the same name within this test. The handler fills it by
    // reference, so the hold lasts beyond the callback until the test resets it.
    std::optional<HeldKeys::Hold> command;
    m.monitor.onRoute = [&](uint16_t code, uint64_t) {
        if (code == USKeyboard::returnKey) command = m.monitor.held().hold();  // the chosen command runs on
    };
    EXPECT_EQ(m.press(USKeyboard::escape), TapVerdict::swallow);
    // A routed key holds those behind it until it is delivered, even without an explicit hold. The
    // handler starts nothing for Escape, so this key is posted straight after the delivery.
    EXPECT_EQ(m.press(keyK), TapVerdict::swallow) << "typed before the menu had its Escape";
    m.deliver();
    ASSERT_EQ(m.posting->posted.size(), 1u);
    EXPECT_EQ(m.comesBack(0), TapVerdict::pass);

    EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::swallow);
    EXPECT_EQ(m.press(keyK), TapVerdict::swallow);
    m.deliver();
    // Still just the key from the Escape case. The handler took a hold for Return during the
    // delivery, which carries the waiting key over into the command's edit.
    EXPECT_EQ(m.posting->posted.size(), 1u) << "the command's edit runs";
    command.reset();
    ASSERT_EQ(m.posting->posted.size(), 2u);
    EXPECT_EQ(m.posting->posted[1].keyCode, keyK);
}

// A Return held for the menu's list comes back to the menu, which routes it and holds the keys after it:
// the key held behind the Return, on its way back too, still goes before one typed since.
TEST(KeyMonitor, AKeyThatComesBackToAHoldStaysAheadOfTheKeysTypedMeanwhile) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    std::optional<HeldKeys::Hold> command;
    m.monitor.onRoute = [&](uint16_t code, uint64_t) {
        if (code == USKeyboard::returnKey) command = m.monitor.held().hold();
    };
    {
        auto list = m.monitor.held().hold();
        EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::swallow);
        EXPECT_EQ(m.press(0, 0, 0, u"a"), TapVerdict::swallow);
        // Opened after the Return was held but before it is let go, so that the Return meets a
        // visible menu when it comes back.
        m.openMenu();
    }
    ASSERT_EQ(m.posting->posted.size(), 2u);
    EXPECT_EQ(m.comesBack(0), TapVerdict::swallow);
    // Typed before "a" has come back, so arrival at the tap alone would put "b" first.
    EXPECT_EQ(m.press(0, 0, 0, u"b"), TapVerdict::swallow);
    EXPECT_EQ(m.comesBack(1), TapVerdict::swallow) << "a waits for the command too";
    m.deliver();
    ASSERT_TRUE(command);
    command.reset();
    // Return and "a" from the first release, then "a" again and "b" from the second. The returned
    // "a" takes its old place ahead of "b", hence indices 2 and 3.
    ASSERT_EQ(m.posting->posted.size(), 4u);
    EXPECT_EQ(m.posting->posted[2].characters, u"a");
    EXPECT_EQ(m.posting->posted[3].characters, u"b");
}

TEST(KeyMonitor, AKeyWhoseSwallowCameTooLateIsNotPostedAgain) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    {
        auto hold = m.monitor.held().hold();
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
        EXPECT_EQ(m.press(0, 0, 0, u"后"), TapVerdict::swallow);
        // Tells the monitor that the swallow did not take effect. The matching held key is
        // dropped, because posting it again would type it twice; the "k" before it stays.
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
    // The Escape went to the menu and not among the held keys, so this report finds nothing to
    // drop and nothing more is posted.
    m.taps->handlers.passedLate(TappedKey{USKeyboard::escape, 0, 0});
    m.deliver();
    EXPECT_EQ(m.posting->posted.size(), 1u);
}
