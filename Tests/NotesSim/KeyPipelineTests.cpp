// The session's key path as the application meets it: its taps see every key-down before the key
// window, hold it until their verdict, and are disabled when the verdict comes too late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/EventTaps.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

constexpr uint16_t pipelineKeyB = 11;
constexpr int64_t ownMarker = 370647253314;

// A tap of the application whose handler answers `verdict`, after `thinking` seconds on the clock.
struct RecordingTap {
    RecordingTap(SessionTestbed& bed, TapVerdict verdict, double thinking = 0) {
        tap = bed.desktop().eventTaps->tapKeyDowns(
            {.keyDown =
                 [this, &bed, verdict, thinking](const TappedKey& key) {
                     seen.push_back(key);
                     if (thinking > 0) bed.clock().advance(thinking);
                     return verdict;
                 },
             .disabled = [this] { ++disabled; },
             .passedLate = [this](const TappedKey& key) { late.push_back(key.keyCode); }});
    }
    std::unique_ptr<EventTap> tap;
    std::vector<TappedKey> seen;
    int disabled = 0;
    std::vector<uint16_t> late;  // swallowed keys that went on all the same
};

SessionTestbed::Options keyNote() { return {.body = {"x", {}}, .tapWait = std::chrono::milliseconds(500)}; }

}  // namespace

TEST(KeyPipeline, ATapHoldsEachKeyForItsVerdictAndALateOneLetsItPassAndDisablesTheTap) {
    struct Case {
        const char* name;
        TapVerdict verdict;
        double thinking;
        std::string text;  // after "a" was pressed
        int disabled;
    };
    const Case cases[] = {
        {"pass", TapVerdict::pass, 0.1, "xa", 0},
        {"swallow", TapVerdict::swallow, 0, "x", 0},
        {"late swallow", TapVerdict::swallow, 0.5, "xa", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestbed bed(keyNote());
        RecordingTap tap(bed, c.verdict, c.thinking);
        ASSERT_TRUE(tap.tap);
        bed.hands().key(USKeyboard::a);
        bed.hands().key(pipelineKeyB);  // waits behind the first
        EXPECT_EQ(bed.observe().body.text, "x");  // Notes has not seen it before the verdict
        bed.settle();
        ASSERT_GE(tap.seen.size(), 1u);
        EXPECT_EQ(tap.seen[0].keyCode, USKeyboard::a);
        EXPECT_EQ(tap.disabled, c.disabled);
        EXPECT_EQ(tap.late, c.disabled ? std::vector<uint16_t>{USKeyboard::a} : std::vector<uint16_t>{})
            << "the tap learns which swallow did not count";
        // A disabled tap sees nothing more, and the key behind passes straight on.
        std::string then = c.verdict == TapVerdict::pass || c.disabled ? "b" : "";
        EXPECT_EQ(bed.observe().body.text, c.text + then);
        EXPECT_EQ(tap.seen.size(), c.disabled ? 1u : 2u);

        if (c.disabled) {
            tap.tap->enable();
            bed.hands().key(USKeyboard::a);
            bed.settle();
            EXPECT_EQ(tap.seen.size(), 2u);
            EXPECT_EQ(tap.disabled, 2);  // slow again
        }
    }
}

TEST(KeyPipeline, AKeyNoVerdictAnswersGoesOnAtTheEndOfTheWait) {
    SessionTestbed bed(keyNote());
    auto& connection = *bed.desktop().connection;
    // A tap whose client never answers.
    auto created = connection.call(SessionMethod::tapCreate, {});
    ASSERT_TRUE(created.ok());
    std::vector<SessionDict> disabled;
    auto subscription = connection.onEvent(std::string(SessionEventName::tapDisabled),
                                           [&](const SessionDict& arguments) { disabled.push_back(arguments); });
    bed.hands().key(USKeyboard::a);
    bed.advance(0.4);
    EXPECT_EQ(bed.observe().body.text, "x");
    EXPECT_TRUE(disabled.empty());
    bed.advance(0.1);
    EXPECT_EQ(bed.observe().body.text, "xa");
    EXPECT_EQ(disabled, (std::vector<SessionDict>{{{"tap", created.value()}, {"reason", "timeout"}}}));
    // A verdict after the wait counts for nothing.
    auto late = connection.call(SessionMethod::tapVerdict, {{"tap", created.value()}, {"key", 1}, {"verdict", "swallow"}});
    EXPECT_EQ(late.value(), SessionValue(false));
}

TEST(KeyPipeline, AKeyTheApplicationPostsWithItsMarkerStillReachesItsTap) {
    SessionTestbed bed(keyNote());
    RecordingTap tap(bed, TapVerdict::pass);
    ASSERT_TRUE(tap.tap);
    PostedKey marked{.keyCode = pipelineKeyB, .userData = ownMarker};
    EXPECT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, marked));
    EXPECT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, {.keyCode = pipelineKeyB, .down = false}));
    EXPECT_TRUE(tap.seen.empty());  // posted keys come later, never inside the call
    bed.settle();
    ASSERT_EQ(tap.seen.size(), 1u);  // key-downs only
    EXPECT_EQ(tap.seen[0].keyCode, pipelineKeyB);
    EXPECT_EQ(tap.seen[0].userData, ownMarker);
    EXPECT_EQ(bed.observe().body.text, "xb");

    bed.hands().key(USKeyboard::a);
    bed.settle();
    ASSERT_EQ(tap.seen.size(), 2u);
    EXPECT_EQ(tap.seen[1].userData, 0);  // the user's own key carries none
}

TEST(KeyPipeline, KeysGoToTheKeyWindowAfterTheTaps) {
    SessionTestbed bed(keyNote());
    RecordingTap tap(bed, TapVerdict::pass);
    auto& connection = *bed.desktop().connection;
    std::vector<std::pair<int64_t, int64_t>> windowKeys;  // window, key code
    auto subscription = connection.onEvent(std::string(SessionEventName::windowKey), [&](const SessionDict& arguments) {
        windowKeys.emplace_back(*member(arguments, "window")->integer(), *member(arguments, "keyCode")->integer());
    });
    ASSERT_TRUE(connection.call(SessionMethod::windowMakeKey, {{"window", 7}}).ok());
    bed.hands().key(USKeyboard::a);
    // Posted to Notes, a key reaches Notes whatever window is key; posted to the event stream, the key window.
    ASSERT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, {.keyCode = pipelineKeyB}));
    ASSERT_TRUE(bed.desktop().eventPosting->postKey(std::nullopt, {.keyCode = USKeyboard::a}));
    bed.settle();
    EXPECT_EQ(tap.seen.size(), 3u);
    EXPECT_EQ(windowKeys, (std::vector<std::pair<int64_t, int64_t>>{{7, USKeyboard::a}, {7, USKeyboard::a}}));
    EXPECT_EQ(bed.observe().body.text, "xb");

    ASSERT_TRUE(connection.call(SessionMethod::windowMakeKey, {}).ok());  // Notes' window is key again
    bed.hands().key(USKeyboard::a);
    bed.settle();
    EXPECT_EQ(windowKeys.size(), 2u);
    EXPECT_EQ(bed.observe().body.text, "xba");

    // With another application in front, a key posted to Notes still reaches Notes; the stream's goes there.
    bed.hands().activate(std::string(SessionCore::otherBundleID));
    ASSERT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, {.keyCode = pipelineKeyB}));
    ASSERT_TRUE(bed.desktop().eventPosting->postKey(std::nullopt, {.keyCode = USKeyboard::a}));
    bed.settle();
    EXPECT_EQ(bed.observe().body.text, "xbab");
}

TEST(KeyPipeline, NoTapWithoutInputMonitoring) {
    SessionTestbed bed({.body = {"x", {}}, .grants = "accessibility,post"});
    EXPECT_EQ(bed.desktop().eventTaps->tapKeyDowns({}), nullptr);
    bed.hands().key(USKeyboard::a);
    EXPECT_EQ(bed.observe().body.text, "xa");  // with no tap, at once
}

TEST(KeyPipeline, APermissionTakenAwayAfterKeysGoesOnceTheyHavePassedTheTaps) {
    SessionTestbed bed(keyNote());
    RecordingTap tap(bed, TapVerdict::swallow);
    ASSERT_TRUE(tap.tap);
    bed.hands().revoke({"post"}, true);
    EXPECT_FALSE(bed.core().grants().post) << "with no key waiting, at once";
    bed.hands().grant({"post"});

    bed.hands().type("ab");
    bed.hands().revoke({"post"}, true);
    EXPECT_TRUE(bed.core().grants().post) << "the keys wait for their verdicts";
    bed.settle();
    EXPECT_EQ(tap.seen.size(), 2u);
    EXPECT_FALSE(bed.core().grants().post);
    EXPECT_THROW(bed.hands().revoke({"posting"}, true), std::exception);
}

TEST(KeyPipeline, TypedTextPassesTheTapsAsOneKeyDownPerCharacter) {
    SessionTestbed bed(keyNote());
    std::vector<TappedKey> seen;
    // The tap swallows the second character only.
    auto tap = bed.desktop().eventTaps->tapKeyDowns({.keyDown =
                                                         [&seen](const TappedKey& key) {
                                                             seen.push_back(key);
                                                             return seen.size() == 2 ? TapVerdict::swallow : TapVerdict::pass;
                                                         },
                                                     .disabled = [] {}});
    ASSERT_TRUE(tap);
    bed.hands().type("A周报");
    EXPECT_EQ(bed.observe().body.text, "x");  // held for the verdicts
    bed.settle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(bed.observe().body.text, "xA报");
    // A key no code types carries its text; posted again, it types it.
    EXPECT_EQ(seen[1].keyCode, 0);
    EXPECT_EQ(seen[1].characters, u"周");
    EXPECT_TRUE(seen[0].characters.empty());
    ASSERT_TRUE(bed.desktop().eventPosting->postKey(std::nullopt, {.keyCode = seen[1].keyCode, .characters = seen[1].characters}));
    bed.settle();
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(bed.observe().body.text, "xA报周");
}

TEST(KeyPipeline, AHotKeyTakesItsKeysWhicheverApplicationIsInFrontAndEachCombinationHasOneOwner) {
    constexpr uint16_t keyO = 31;
    SessionTestbed bed(keyNote());
    int pressed = 0;
    auto hotKey = bed.desktop().hotKeys->registerHotKey(keyO, HotKeyModifiers::option | HotKeyModifiers::command,
                                                        [&pressed] { ++pressed; });
    ASSERT_TRUE(hotKey);
    EXPECT_FALSE(bed.desktop().hotKeys->registerHotKey(keyO, HotKeyModifiers::option | HotKeyModifiers::command, [] {}))
        << "taken";
    EXPECT_FALSE(bed.desktop().hotKeys->registerHotKey(USKeyboard::space, HotKeyModifiers::command, [] {}))
        << "the system's own";

    bed.hands().activate(std::string(SessionCore::otherBundleID));
    bed.hands().key(keyO, EventFlags::option | EventFlags::command);
    bed.settle();
    EXPECT_EQ(pressed, 1);
    bed.hands().activate("com.apple.Notes");
    bed.hands().key(keyO, EventFlags::option | EventFlags::command);
    bed.hands().key(keyO, EventFlags::command);  // the modifiers compare exactly
    bed.settle();
    EXPECT_EQ(pressed, 2);

    hotKey.reset();
    bed.settle();
    bed.hands().key(keyO, EventFlags::option | EventFlags::command);
    bed.settle();
    EXPECT_EQ(pressed, 2);
    EXPECT_TRUE(bed.desktop().hotKeys->registerHotKey(keyO, HotKeyModifiers::option | HotKeyModifiers::command, [] {}))
        << "free again";
}
