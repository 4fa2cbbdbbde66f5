// The held keys: driven through the key monitor's tap, where each key goes and when its hold ends; and the
// edges of a hold on the user's keys in a session: whatever ends the program's edit, and whatever happens
// to Notes or to the permissions meanwhile, every key typed during it lands in its note, in its order, after
// the edit's text or the query the edit took back, and the user is told what stays kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/HeldKeys.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/SessionChannel.h"
#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Log.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/MonitoredKeys.h"
#include "Tests/EditorKit/TemplateBed.h"
#include "Tests/EditorKit/TypingBed.h"

using namespace velloran;
using namespace velloran::MonitoredKeys;
using namespace velloran::Typing;

namespace {

constexpr std::string_view taken = "Plan\n/mbXYZ\n尾";
// Before the paste nothing went in to take back.
constexpr std::string_view stoppedByKey = "按下了 ⌘Z，写入已停止。";
constexpr std::string_view undoneByKey = "按下了 ⌘Z，写入已停止。 本次插入已撤销。";

// What ends the edit, or happens beside it, `at` seconds after the Return that started a template, with
// "X" typed 60 ms after the Return (the template's text shows some 120 ms after it, or 400 ms later when Notes
// shows its paste late); then "Y" and, once the edge has passed, "Z".
struct Edge {
    const char* name;
    std::vector<std::string> faults;
    double at;
    std::function<void(TemplateBed&)> edge;
    // What the user does once Y was typed, before Z.
    std::function<void(TemplateBed&)> then;
    std::string text;
    // Beside the caret before `then`; empty: not looked at.
    std::string toldBefore;
};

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

}  // namespace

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

// A key typed into a note goes where it was typed in that note's text, whatever caret Notes shows it with
// when it goes: where the edit that held it left the caret, else where the note stood when the user left
// it (or when Notes ended), found again in the text as it is by then; where no such place is left, the key
// is dropped and the user told what it typed.
TEST(HeldKeys, AKeyGoesToItsPlaceInItsNotesTextNotToACaretOfAnotherMoment) {
    struct Row {
        const char* name;
        std::optional<std::string> editLeftAt;  // the text the edit left the note with, its caret after "ab"
        std::string textWhenBack;
        std::optional<int64_t> caret;  // where the key goes; none: dropped
    };
    const std::string left = "Plan\nab\n尾";
    const std::vector<Row> rows{
        {"the note as the user left it", std::nullopt, left, 7},
        {"a change before the place", std::nullopt, "Plan!\nab\n尾", 8},
        {"a change after the place", std::nullopt, "Plan\nab\n尾声", 7},
        {"the place taken away", std::nullopt, "Plan\nQQ尾", std::nullopt},
        {"where the edit left it", "Plan\n## ab\n尾", "Plan\n## ab\n尾", 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Monitored m;
        ASSERT_TRUE(m.monitor.start());
        std::optional<HeldKeys::Dropped> dropped;
        m.monitor.held().onDropped = [&](const HeldKeys::Dropped& told) { dropped = told; };
        m.focus->reading = NotePlace{"NOTE-A", left, {7_u16, 0_u16}};
        std::optional<HeldKeys::Hold> hold = m.monitor.held().hold({.note = "NOTE-A"});
        EXPECT_EQ(m.press(keyK, 0, 0, u"x"), TapVerdict::swallow);
        const std::string editLeft = row.editLeftAt.value_or(left);
        // The user opens another note before the edit ends; Notes shows theirs again with its own caret.
        m.focus->left = NotePlace{"NOTE-A", editLeft, {UTF16Offset(static_cast<int64_t>(editLeft.find("ab") + 2)), 0_u16}};
        m.focus->goesTo = KeysTarget{4100, "NOTE-B"};
        m.focus->switches = 1;
        if (row.editLeftAt) m.monitor.held().placeKeys(*m.focus->left);
        // The note left unread: only the edit says where its keys go.
        if (row.editLeftAt) m.focus->left.reset();
        hold.reset();
        EXPECT_TRUE(m.posting->posted.empty());
        m.focus->goesTo = KeysTarget{4100, "NOTE-A"};
        m.focus->switches = 2;
        const auto end = UTF16Offset(static_cast<int64_t>(Unicode::utf16Length(row.textWhenBack)));
        m.focus->reading = NotePlace{"NOTE-A", row.textWhenBack, {end, 0_u16}};
        if (!row.editLeftAt) m.focus->left = NotePlace{"NOTE-A", left, {7_u16, 0_u16}};
        m.monitor.held().releaseWaiting();
        EXPECT_EQ(m.monitor.held().count(), 0u);
        if (row.caret) {
            ASSERT_EQ(m.posting->posted.size(), 1u);
            EXPECT_EQ(m.focus->reading->selection, (UTF16Range{UTF16Offset(*row.caret), 0_u16}));
            EXPECT_FALSE(dropped);
        } else {
            EXPECT_TRUE(m.posting->posted.empty());
            ASSERT_TRUE(dropped);
            EXPECT_EQ(dropped->why, HeldKeys::Dropped::Why::placeGone);
            EXPECT_EQ(dropped->typed, "x");
            EXPECT_EQ(dropped->note, "NOTE-A");
        }
    }
}

// The editor goes, as with Quorvel's process, while an edit holds keys: those it holds are dropped and the
// log says which, never posted into the edit, which has not ended.
TEST(HeldKeys, KeysAnEditStillHoldsWhenTheEditorGoesAreDroppedNotPostedIntoIt) {
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    std::shared_ptr<PostedKeys> posting;
    std::optional<HeldKeys::Hold> hold;
    {
        Monitored m;
        posting = m.posting;
        ASSERT_TRUE(m.monitor.start());
        hold = m.monitor.held().hold({.note = "NOTE-A"});
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
    }
    EXPECT_TRUE(posting->posted.empty());
    EXPECT_TRUE(log->contains("暂存的按键没有输入，已丢弃 reason=stopped count=1 note=NOTE-A keys=k"));
    hold.reset();
    Log::removeSink(log);
}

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

// A stop while an edit holds the user's keys waits for the edit. As it ends, keys that cannot go (the
// permission to post is gone) are dropped at once and told as stopped, and the tap goes; so it does with
// none held.
TEST(HeldKeys, AStopDuringAnEditEndsAsTheEditEnds) {
    for (bool keyHeld : {true, false}) {
        SCOPED_TRACE(keyHeld ? "a key held" : "none held");
        Monitored m;
        std::vector<HeldKeys::Dropped> dropped;
        m.monitor.held().onDropped = [&](const HeldKeys::Dropped& what) { dropped.push_back(what); };
        bool tapGone = false;
        m.monitor.onTapGone = [&] { tapGone = true; };
        ASSERT_TRUE(m.monitor.start());
        {
            auto hold = m.monitor.held().hold();
            if (keyHeld) {
                EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
            }
            m.permissions->post = false;
            m.monitor.stop();
            m.loop.runUntilIdle();
            EXPECT_TRUE(m.monitor.hasTap()) << "the edit still runs";
        }
        m.loop.runUntilIdle();
        EXPECT_TRUE(tapGone);
        EXPECT_FALSE(m.monitor.hasTap());
        ASSERT_EQ(dropped.size(), keyHeld ? 1u : 0u);
        if (keyHeld) {
            EXPECT_EQ(dropped[0].why, HeldKeys::Dropped::Why::stopped);
            EXPECT_EQ(dropped[0].typed, "k");
        }
        EXPECT_TRUE(m.posting->posted.empty());
    }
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

// A hold naming its edit's note keeps that note's keys alone: another note's go in at once, its ⌘Z is
// its own, and they count nothing against the hold's cap. A body no note was named for may be the edit's.
TEST(HeldKeys, AHoldForOneNoteKeepsNoKeyOfAnother) {
    Monitored m;
    ASSERT_TRUE(m.monitor.start());
    int undoAsked = 0;
    m.monitor.held().onUndoDuringHold = [&] {
        ++undoAsked;
        return true;
    };
    auto hold = m.monitor.held().hold({.givenUp = [&](HeldKeys::GiveUp how) { m.givenUp.push_back(how); }, .note = "NOTE-A"});
    EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow) << "typed into the edit's note";
    m.focus->goesTo = KeysTarget{4100, "NOTE-B"};
    for (size_t key = 0; key < HeldKeys::heldKeysCap; ++key) ASSERT_EQ(m.press(USKeyboard::z, 0, 0, u"z"), TapVerdict::pass) << key;
    EXPECT_EQ(m.press(USKeyboard::z, EventFlags::command), TapVerdict::pass);
    EXPECT_EQ(undoAsked, 0);
    EXPECT_TRUE(m.givenUp.empty());
    m.focus->goesTo = KeysTarget{4100, "", 7};
    EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
    m.loop.runUntilIdle();
    EXPECT_TRUE(m.posting->posted.empty());
    EXPECT_EQ(m.monitor.held().count(), 2u);
}

// Keys kept for want of the permission to post wait as long as a hold would: 30 s from the first post
// refused, or up to the 500th key kept meanwhile. Then they are dropped, the user told which, and keys
// typed later go to Notes as typed.
TEST(HeldKeys, KeysWaitingForThePermissionToPostHaveAHoldsBounds) {
    for (bool byTime : {true, false}) {
        SCOPED_TRACE(byTime ? "30 s" : "500 keys");
        Monitored m;
        std::vector<HeldKeys::Dropped> dropped;
        m.monitor.held().onDropped = [&](const HeldKeys::Dropped& what) { dropped.push_back(what); };
        ASSERT_TRUE(m.monitor.start());
        {
            auto hold = m.monitor.held().hold();
            EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
            m.permissions->post = false;
        }
        EXPECT_EQ(m.monitor.held().waitingForPermission(), 1u);
        EXPECT_EQ(m.press(USKeyboard::returnKey), TapVerdict::swallow) << "behind the key waiting in its note";
        if (byTime) {
            m.after(HeldKeys::holdDeadline - std::chrono::milliseconds(1));
            EXPECT_TRUE(dropped.empty());
            m.after(std::chrono::milliseconds(1));
        } else {
            for (size_t key = 2; key + 1 < HeldKeys::heldKeysCap; ++key) ASSERT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
            EXPECT_TRUE(dropped.empty());
            EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::swallow);
        }
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].why, HeldKeys::Dropped::Why::noPermission);
        EXPECT_EQ(dropped[0].count, byTime ? 2u : HeldKeys::heldKeysCap);
        EXPECT_TRUE(dropped[0].typed.starts_with("k⏎")) << dropped[0].typed;
        EXPECT_EQ(dropped[0].note, "NOTE-A");
        EXPECT_EQ(m.monitor.held().count(), 0u);
        EXPECT_EQ(m.press(keyK, 0, 0, u"k"), TapVerdict::pass) << "later keys go as typed";
        EXPECT_TRUE(m.posting->posted.empty());
    }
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

// The edges of a hold in a session, a template's write holding the keys.

TEST(HeldKeys, KeysTypedDuringATemplateLandInTheirOrderWhateverEndsIt) {
    const std::string placed = "Plan\n纪要\n议题：XYZ\n尾";
    bool gone = false;
    const auto quit = [&](TemplateBed& bed) { bed.quit([&gone] { gone = true; }); };
    const auto quitDone = [&](TemplateBed& bed) {
        EXPECT_TRUE(bed.session.advanceUntil([&] { return gone; }, 10, 0.01));
        EXPECT_FALSE(bed.runtime->keys().hasTap());
    };
    const auto withdrawPost = [](TemplateBed& bed) { bed.session.hands().revoke({"post"}); };
    const auto grantPost = [](TemplateBed& bed) {
        bed.session.hands().grant({"post"});
        bed.session.advance(0.5);
    };
    const auto undoKey = [](TemplateBed& bed) { bed.session.hands().key(USKeyboard::z, EventFlags::command); };
    const auto stop = [](TemplateBed& bed) { bed.runtime->stop(); };
    const auto notesAgain = [](TemplateBed& bed) { bed.session.hands().relaunchNotes(); };
    const std::vector<Edge> edges{
        {"stopped before the paste", {}, 0.08, stop, nullptr, std::string(taken)},
        {"stopped, the paste shown late", {"delay-paste"}, 0.3, stop, nullptr, std::string(taken)},
        {"quit before the paste", {}, 0.08, quit, quitDone, std::string(taken)},
        {"quit, the paste shown late", {"delay-paste"}, 0.3, quit, quitDone, std::string(taken)},
        {"⌘Z before the paste", {}, 0.08, undoKey, nullptr, std::string(taken), std::string(stoppedByKey)},
        {"⌘Z, the paste shown late", {"delay-paste"}, 0.3, undoKey, nullptr, std::string(taken), std::string(undoneByKey)},
        {"the permission to post withdrawn", {}, 0.08, withdrawPost, grantPost, placed, CaretMessage::keysNotPostedMessage(2)},
        // Its undo went with the old process: nothing of the template was in the note, so nothing is taken
        // back, and the caret Notes put elsewhere goes back after the query.
        {"Notes started again before the paste", {}, 0.08, notesAgain, nullptr, std::string(taken)},
        {"Notes started again, the paste shown late", {"delay-paste"}, 0.3, notesAgain, nullptr, std::string(taken)},
    };
    for (const auto& row : edges) {
        SCOPED_TRACE(row.name);
        gone = false;
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        bed.session.hands().setFaults(row.faults);
        typeEach(bed, "/mb", 0.06);
        typeEach(bed, "⏎", 0.06);
        typeEach(bed, "X", row.at - 0.06);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        row.edge(bed);
        typeEach(bed, "Y", 0.06);
        const bool settled = settleDown(bed);
        EXPECT_EQ(settled, bed.runtime->keys().held().waitingForPermission() == 0);
        bed.session.advance(1);
        if (!row.toldBefore.empty()) {
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), row.toldBefore);
        }
        if (row.then) row.then(bed);
        typeEach(bed, "Z", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_EQ(stored(bed), bed.text());
    }
}

// Holds that are not a template's: each has its own deadline, and the keys of a note outlive its Notes.
TEST(HeldKeys, AHoldEndsByItsOwnDeadlineAndItsKeysOutliveNotes) {
    struct Row {
        const char* name;
        std::function<void(TemplateBed&, std::optional<HeldKeys::Hold>&)> meanwhile;
        std::string text;
    };
    const std::vector<Row> rows{
        // A hold that joins one 29 s old is not given up a second later with it.
        {"a hold begun late",
         [](TemplateBed& bed, std::optional<HeldKeys::Hold>& first) {
             bed.session.advance(29);
             auto second = bed.runtime->keys().held().hold();
             first.reset();
             bed.session.advance(2);
             typeEach(bed, "Y", 0.06);
             EXPECT_EQ(bed.runtime->keys().held().count(), 2u) << "still held for the second hold";
             EXPECT_EQ(bed.text(), "Plan\n\n尾");
         },
         "Plan\nXY\n尾"},
        {"Notes restarting",
         [](TemplateBed& bed, std::optional<HeldKeys::Hold>& first) {
             bed.session.hands().relaunchNotes();
             bed.session.advance(0.5);
             typeEach(bed, "Y", 0.06);
             first.reset();
         },
         "Plan\nXY\n尾"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed;
        std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
        typeEach(bed, "X", 0.06);
        row.meanwhile(bed, hold);
        hold.reset();
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}

// Notes starts again while a template goes in. Its undo went with the old process: once the paste is in,
// the template goes on in the new one from what that shows, no format made twice, and the key typed
// meanwhile lands at its caret; before anything went in, nothing is written, the user is told, and the key
// lands after the query.
TEST(HeldKeys, ATemplateUnderWhichNotesStartsAgainEndsWholeOrUnwrittenAndItsKeyLandsWhereTyped) {
    struct Row {
        const char* name;
        int afterPress;  // 0: before any, -1: once the query is selected for its deletion
        std::string text;
        bool checklists;
        std::string body = "Plan\n\n尾";
    };
    const std::vector<Row> rows{
        {"before the paste", 0, "Plan\n/mbX\n尾", false},
        // At the note's end, where Notes started again puts its caret: the key does not replace the query
        // the template had selected as Notes quit.
        {"with the query selected for its deletion", -1, "Plan\n/mbX", false, "Plan\n"},
        {"after the paste", 1, "Plan\n纪要\n下一步\n再下一步\n议题：X\n尾", true},
        {"after the first format", 2, "Plan\n纪要\n下一步\n再下一步\n议题：X\n尾", true},
    };
    // Checklists above the caret: the key typed at it moves none of them.
    const ParsedNote checklists{"纪要\n下一步\n再下一步\n议题：{{cursor}}\n",
                                {ParsedRun{.length = 3}, ParsedRun{.length = 4, .styleType = StoredStyle::checklist, .checklistDone = 0},
                                 ParsedRun{.length = 5, .styleType = StoredStyle::checklist, .checklistDone = 0}, ParsedRun{.length = 14}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed(checklists, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); }, {}, {row.body, {}});
        typeEach(bed, "/mb", 0.06);
        int presses = 0;
        bed.accessibility->afterAction = [&](const AXElement&, std::string_view action) {
            // At the template's next wait, as a Notes quitting between two of its steps.
            if (action == "AXPress" && ++presses == row.afterPress)
                bed.session.loop().async([&] { bed.session.hands().relaunchNotes(); });
        };
        bed.accessibility->settingCarriedOut = [&](std::string_view name, const SessionValue& value) {
            if (row.afterPress == -1 && name == "AXSelectedText") bed.session.hands().relaunchNotes();
            return value;
        };
        typeEach(bed, "⏎", 0.01);
        typeEach(bed, "X", 0.01);
        if (row.afterPress == 0) bed.session.hands().relaunchNotes();
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_EQ(stored(bed), row.text);
        for (int64_t line : {8, 12}) EXPECT_EQ(bed.runAt(line).styleType == StoredStyle::checklist, row.checklists) << line;
        EXPECT_EQ(bed.failuresLogged(), row.checklists ? 0u : 1u);
        if (!row.checklists) {
            EXPECT_EQ(bed.runtime->status(), SafeInserter::notesStartedAgainMessage);
        }
    }
}

// Notes starts again once a template is in and the key typed during it has landed: it shows the note with
// its caret at the end, and the keys typed on before the user clicks go where they were typing, after a key
// that went in the instant before the restart too; after a click they go where the user clicked.
TEST(HeldKeys, KeysTypedRightAfterNotesStartsAgainGoWhereTheUserWasTyping) {
    struct Row {
        const char* name;
        // Typed the instant before Notes quits, before anything read the note with it.
        std::string lastKey;
        std::optional<UTF16Range> click;
        std::string text;
    };
    const std::vector<Row> rows{
        {"typed on at once", "", std::nullopt, "Plan\n纪要\n议题：X12\n尾"},
        {"a key unread as Notes quit", "Y", std::nullopt, "Plan\n纪要\n议题：XY12\n尾"},
        {"a click first", "", UTF16Range{5_u16, 0_u16}, "Plan\n12纪要\n议题：X\n尾"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb", 0.06);
        typeEach(bed, "⏎", 0.06);
        typeEach(bed, "X", 0.06);
        ASSERT_TRUE(settleDown(bed));
        bed.session.advance(1);
        ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：X\n尾");
        if (!row.lastKey.empty()) {
            bed.session.hands().type(row.lastKey);
            bed.session.settle();
        }
        bed.session.hands().relaunchNotes();
        if (row.click) {
            // A moment after Notes came up; the focus checks that follow leave the caret there.
            bed.session.settle();
            bed.session.hands().select(*row.click);
            bed.session.advance(0.5);
        }
        typeEach(bed, "12", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_EQ(stored(bed), row.text);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}

// Held keys posted back to Notes just as Notes quits reach the Notes started in its place, which would take
// them at its own caret; posted just as the user opens another note, they would land in that one. They wait
// again and go where they were typed, the keys typed after them behind them, whether they come back before the
// key monitor has seen the change or behind a key typed at once; the other note gets only what was typed in it.
TEST(HeldKeys, AKeyPostedAsNotesQuitsOrTheUserLeavesGoesWhereItWasTyped) {
    enum class Edge { restart, otherNote };
    struct Row {
        const char* name;
        Edge edge;
        // The edge comes once the session has sent the first held key to the tap, before its verdict; else
        // as the hold ends, and "1" reaches the tap before the held keys.
        bool asTheyPass;
    };
    const std::vector<Row> rows{
        {"Notes quits as the held keys pass the tap", Edge::restart, true},
        {"Notes quits before a key typed at once", Edge::restart, false},
        {"another note opened as the held keys pass the tap", Edge::otherNote, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed(ParsedNote{"纪要\n{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                        {ParsedNote{"另一条\n正文", {}}});
        const std::string other = bed.session.otherUUIDs().at(0);
        auto edge = [&] {
            if (row.edge == Edge::restart)
                bed.session.hands().relaunchNotes();
            else
                bed.session.hands().openNote(other);
        };
        bool edged = false;
        bed.posting->afterKey = [&](const PostedKey& key) {
            if (!row.asTheyPass || edged || key.userData != HeldKeys::heldKeyMarker) return;
            edged = true;
            bed.session.loop().async(edge);
        };
        {
            auto hold = bed.runtime->keys().held().hold();
            typeEach(bed, "XY", 0.06);
            ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
        }
        if (row.asTheyPass)
            bed.session.settle();
        else
            edge();
        if (row.edge == Edge::otherNote) {
            typeEach(bed, "PQ", 0.06);
            bed.session.advance(0.5);
            EXPECT_EQ(bed.text(), "另一条\n正文PQ");
            bed.session.hands().openNote(bed.session.noteUUID());
            bed.session.advance(0.3);
        }
        typeEach(bed, "12", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\nXY12\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        if (row.edge == Edge::otherNote) {
            EXPECT_EQ(stored(bed, other), "另一条\n正文PQ");
        }
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}

// Stands between quorvel and the session and, once armed, does `before` as quorvel sends the next tap
// verdict, before the session takes it.
class BeforeVerdict {
public:
    SessionTestbed::Options::AppChannel channel() {
        return [this](std::unique_ptr<SessionChannel> inner) -> std::unique_ptr<SessionChannel> {
            return std::make_unique<Channel>(std::move(inner), *this);
        };
    }
    std::function<void()> before;

private:
    class Channel : public SessionChannel {
    public:
        Channel(std::unique_ptr<SessionChannel> inner, BeforeVerdict& owner) : inner_(std::move(inner)), owner_(owner) {}
        void start(Receiver received, Ended ended) override { inner_->start(std::move(received), std::move(ended)); }
        bool send(std::string_view line) override {
            auto message = SessionCodec::decode(line);
            const auto* call = std::get_if<SessionCall>(&message);
            if (call && call->method == SessionMethod::tapVerdict && owner_.before) std::exchange(owner_.before, nullptr)();
            return inner_->send(line);
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<SessionChannel> inner_;
        BeforeVerdict& owner_;
    };
};

// A held key let through to Notes, whose verdict reaches the session once Notes has quit, goes with that
// Notes: it is typed again where it was typed, in the Notes started since, before the keys typed after it.
TEST(HeldKeys, AKeyLetThroughAsNotesQuitsIsTypedAgainWhereItWasTyped) {
    BeforeVerdict verdicts;
    TemplateBed bed(ParsedNote{"纪要\n{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); }, {},
                    ParsedNote{"Plan\n\n尾", {}}, verdicts.channel());
    int posted = 0;
    bed.posting->afterKey = [&](const PostedKey& key) {
        // Both are posted before either comes back: the first one's verdict comes after the restart.
        if (key.userData == HeldKeys::heldKeyMarker && ++posted == 2)
            verdicts.before = [&] { bed.session.hands().relaunchNotes(); };
    };
    {
        auto hold = bed.runtime->keys().held().hold();
        typeEach(bed, "XY", 0.06);
        ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
    }
    bed.session.settle();
    typeEach(bed, "12", 0.06);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\nXY12\n尾");
    EXPECT_EQ(stored(bed), bed.text());
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
}

// Held keys given back as Notes quits: one posted to the old Notes reaches the tap only once the new one is
// up, and the next, posted to the old process after it quit, never comes back through the tap. Both go where
// they were typed, and the keys typed next go after them: whether they come back first, or the missing one
// is given up on after its wait.
TEST(HeldKeys, AKeyPostedToANotesThatQuitIsTypedAgainWhereItWasTyped) {
    struct Row {
        const char* name;
        double before12;  // seconds
    };
    const std::vector<Row> rows{
        {"typed on at once", 0.06},
        {"typed on once the missing key was given up on", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed;
        bool restarted = false;
        bed.posting->afterKey = [&](const PostedKey& key) {
            if (restarted || key.userData != HeldKeys::heldKeyMarker) return;
            restarted = true;
            bed.session.hands().relaunchNotes();
        };
        {
            auto hold = bed.runtime->keys().held().hold();
            typeEach(bed, "XY", 0.06);
            ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
        }
        bed.session.advance(row.before12);
        typeEach(bed, "12", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\nXY12\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        EXPECT_EQ(bed.runtime->keys().held().returning(), 0);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}

// Keys kept for another note than the one in front, or for want of the permission to post, when the editor
// stops or Quorvel quits: a reload goes on with them; a stop or a quit cannot give them to Notes (no focus
// check lets them go, and a key typed into their note would land first), so they are dropped and the user
// told which, in an alert after a stop, in the log at a quit. A key typed after a stop goes in alone.
TEST(HeldKeys, KeysKeptAtAStopOrAQuitAreToldWhenTheyCannotGoIn) {
    struct Row {
        const char* name;
        bool withoutPermission;
        std::function<void(TemplateBed&)> edge;
        std::string text;  // of the note "X" was typed in, once it is shown again after the edge and "Y" typed
        bool alert;
    };
    bool gone = false;
    const auto quit = [&](TemplateBed& bed) {
        bed.quit([&gone] { gone = true; });
        EXPECT_TRUE(bed.session.advanceUntil([&] { return gone; }, 10, 0.01));
        bed.start();
    };
    const auto stopAndStart = [](TemplateBed& bed) {
        bed.runtime->stop();
        bed.session.advance(0.5);
        bed.start();
    };
    const auto reload = [](TemplateBed& bed) { bed.runtime->reload(); };
    const std::vector<Row> rows{
        // Notes shows the note again with its caret at the end.
        {"kept for another note, a stop", false, stopAndStart, "Plan\n\n尾Y", true},
        {"kept for the permission, a stop", true, stopAndStart, "Plan\n\n尾Y", true},
        {"kept for another note, a quit", false, quit, "Plan\n\n尾Y", false},
        // Back where it was left, for the key kept.
        {"kept for another note, a reload", false, reload, "Plan\nXY\n尾", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gone = false;
        TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                        {ParsedNote{"另一条\n正文", {}}});
        const std::string other = bed.session.otherUUIDs().at(0);
        {
            std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
            typeEach(bed, "X", 0.06);
            if (row.withoutPermission)
                bed.session.hands().revoke({"post"});
            else
                bed.session.hands().openNote(other);
            bed.session.advance(0.3);
        }
        bed.session.advance(0.3);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        row.edge(bed);
        if (row.withoutPermission) bed.session.hands().grant({"post"});
        bed.session.hands().openNote(bed.session.noteUUID());
        bed.session.advance(0.3);
        typeEach(bed, "Y", 0.06);
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        std::vector<std::string> told;
        for (const auto& alert : bed.ui.alerts()) told.push_back(alert.informativeText);
        EXPECT_EQ(told, row.alert ? std::vector{CaretMessage::keysDroppedAtStopMessage(1, "X", "Plan")} : std::vector<std::string>{});
        bool logged = std::ranges::any_of(bed.log->entries(), [](const auto& entry) {
            return entry.message.starts_with("暂存的按键没有输入，已丢弃 reason=stopped count=1") && entry.message.ends_with("keys=X");
        });
        EXPECT_EQ(logged, row.text == "Plan\n\n尾Y");
    }
}
