// The user goes on typing while the program converts, formats or inserts: at a key every 10 to 60 ms,
// every key lands in the note in its order, whatever the program's edit did meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TemplateBed.h"

using namespace velloran;

namespace {

constexpr std::string_view returnKey = "⏎";
constexpr double keyStep = 0.005;

struct Typed {
    const char* name;
    std::string keys;     // typed one character at a time on the empty line of "Plan\n\n尾"; ⏎ is Return
    std::string line;     // what that line holds in the end
    bool refuseMenu = false;  // the program's edit then fails
};

// Each character of the text, as a key of its own.
std::vector<std::string> keysOf(const std::string& text) {
    std::vector<std::string> keys;
    auto units = Unicode::toUTF16(text);
    for (size_t at = 0; at < units.size();) {
        size_t next = Unicode::nextCharacterBoundary(units, at);
        keys.push_back(Unicode::fromUTF16(units.substr(at, next - at)));
        at = next;
    }
    return keys;
}

void typeEach(TemplateBed& bed, const std::string& keys, double gap) {
    for (const auto& key : keysOf(keys)) {
        if (key == returnKey)
            bed.session.hands().key(USKeyboard::returnKey);
        else
            bed.session.hands().type(key);
        // The key reaches the taps now; the clock then moves in small steps, as real time does.
        bed.session.settle();
        for (long step = std::lround(gap / keyStep); step > 0; --step) bed.session.advance(keyStep);
    }
}

std::string stored(TemplateBed& bed) {
    return bed.actions().library().store().editorDocumentState(bed.session.noteUUID()).text();
}

// Until the program's edit is over, every key held for it has landed and Notes has saved the note;
// at most 10 s on the clock.
void settleDown(TemplateBed& bed) {
    auto& runtime = *bed.runtime;
    for (int step = 0; step < 1000; ++step) {
        bed.session.advance(0.01);
        bool over = !runtime.insertionBusy() && !runtime.isProcessing() && runtime.keys().heldKeys() == 0;
        if (over && stored(bed) == bed.text()) return;
    }
}

void typeWhileTheProgramEdits(double gap) {
    const std::vector<Typed> table{
        {"italic", "w _斜_后文", "w 斜后文"},
        {"bold", "v **粗**后文", "v 粗后文"},
        {"strike", "s ~~删~~后", "s 删后"},
        {"inline code", "c `码`后", "c 码后"},
        {"link", "[链](https://x.cn)后", "链后"},
        {"title", "# 标题abc", "标题abc"},
        {"checklist", "[] 事项", "事项"},
        {"slash command", "/bt⏎x", "x"},
        {"template", "/mb⏎X", "纪要\n议题：X"},
        {"refused title", "# x", "# x", true},
        {"refused italic", "w _斜_后", "w _斜_后", true},
        {"refused link", "[链](https://x.cn)后", "[链](https://x.cn)后", true},
        {"refused slash command", "/bt⏎x", "/btx", true},
        {"refused template", "/mb⏎X", "/mbX", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(gap));
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        if (row.refuseMenu) bed.session.hands().setFaults({"refuse-menu"});
        typeEach(bed, row.keys, gap);
        settleDown(bed);
        std::string expected = "Plan\n" + row.line + "\n尾";
        EXPECT_EQ(bed.text(), expected);
        EXPECT_EQ(stored(bed), expected);
        EXPECT_EQ(bed.failuresLogged(), row.refuseMenu ? 1u : 0u) << bed.runtime->status();
        EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
    }
}

}  // namespace

// A burst: the key after a conversion's last one comes while the conversion still works.
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery10ms) { typeWhileTheProgramEdits(0.01); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery20ms) { typeWhileTheProgramEdits(0.02); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery40ms) { typeWhileTheProgramEdits(0.04); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery60ms) { typeWhileTheProgramEdits(0.06); }

TEST(TypingDuringEdits, KeysTypedOverAToolbarFormatReplaceTheUsersOwnSelectionAfterIt) {
    for (double gap : {0.02, 0.04, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed;
        bed.session.hands().select({0, 4});
        bed.session.settle();
        bed.session.advance(0.4);
        ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().panel().isVisible());
        ASSERT_TRUE(View::press(bed.runtime->toolbarRuntime().toolbar().panel().render(), "B"));
        typeEach(bed, "新题", gap);
        settleDown(bed);
        EXPECT_EQ(bed.text(), "新题\n\n尾");
        EXPECT_EQ(stored(bed), "新题\n\n尾");
        EXPECT_TRUE(hasBoldWeight(bed.runAt(0))) << "typed over bold text, the keys take its look";
    }
}

TEST(TypingDuringEdits, AfterAFailedConversionTheCaretStandsWhereTheUserLeftItAndNothingIsSelected) {
    for (const char* keys : {"# ", "w _斜_", "/bt⏎"}) {
        SCOPED_TRACE(keys);
        TemplateBed bed;
        bed.session.hands().setFaults({"refuse-menu"});
        typeEach(bed, keys, 0.5);
        settleDown(bed);
        std::string line = std::string(keys) == "/bt⏎" ? "/bt" : keys;
        EXPECT_EQ(bed.text(), "Plan\n" + line + "\n尾");
        EXPECT_EQ(bed.session.observe().selection, (UTF16Range{5 + static_cast<int64_t>(Unicode::utf16Length(line)), 0}));
        EXPECT_TRUE(bed.runtime->panels().isVisible());
    }
}

// The user typed on while a template went in, before its failure showed: the key lands after it, and
// the message stays until a key typed after it.
TEST(TypingDuringEdits, AFailuresMessageStaysWhenTheKeyTypedDuringTheInsertionLands) {
    for (double gap : {0.02, 0.04, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        bed.session.hands().setFaults({"refuse-menu"});
        typeEach(bed, "/mb⏎X", gap);
        settleDown(bed);
        ASSERT_EQ(bed.text(), "Plan\n/mbX\n尾");
        ASSERT_EQ(bed.failuresLogged(), 1u);
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        typeEach(bed, "y", gap);
        settleDown(bed);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << "a key typed after the message takes it away";
    }
}

// Keys typed while a template goes in belong to its note, whatever the user opens next.
TEST(TypingDuringEdits, KeysHeldForATemplateWaitForTheirNoteWhenTheUserOpensAnother) {
    TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                    {ParsedNote{"另一条\n正文", {}}});
    const std::string other = bed.session.otherUUIDs().at(0);
    // Keys typed before the template is on screen are held for it.
    typeEach(bed, "/mb⏎XYZ", 0.02);
    ASSERT_GT(bed.runtime->keys().heldKeys(), 0u) << "the template still goes in";
    bed.session.hands().openNote(other);
    settleDown(bed);
    bed.session.advance(2);
    EXPECT_EQ(bed.text(), "另一条\n正文") << "nothing of the first note's keys";
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 3u);

    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
    EXPECT_EQ(bed.text(), "Plan\n/mbXYZ\n尾") << "where the caret stood as the note was left; no template went in";
    EXPECT_EQ(bed.actions().library().store().editorDocumentState(other).text(), "另一条\n正文");
}

// A stop cancels the insertion; the key typed during it goes only once the insertion has ended.
// A stop takes the insertion back; the key typed during it goes only once the insertion has ended, also
// when the editor starts again meanwhile.
TEST(TypingDuringEdits, AStopLetsTheKeysHeldForAnInsertionGoOnlyOnceItHasEnded) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎X", 0.02);
        ASSERT_EQ(bed.runtime->keys().heldKeys(), 1u);
        bed.runtime->stop();
        if (restart) bed.runtime->start();
        auto posted = [&] {
            return std::ranges::count(bed.posting->keys, KeyMonitor::heldKeyMarker, &PostedKey::userData);
        };
        EXPECT_EQ(posted(), 0) << "the insertion's task has not ended yet";
        settleDown(bed);
        bed.session.advance(1);
        EXPECT_EQ(posted(), 1);
        EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾") << "nothing of the template is left";
    }
}

// The user presses ⌘Z while a template goes in, and again before the first has shown: the template does
// not come, and the second ⌘Z does not take back the query typed before it. Neither is replayed later.
TEST(TypingDuringEdits, AnUndoTypedWhileATemplateGoesInTakesItBackOnceAndIsNotReplayed) {
    for (double gap : {0.02, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎", gap);
        ASSERT_TRUE(bed.runtime->keys().isHolding());
        for (int press = 0; press < 2; ++press) {
            bed.session.hands().key(USKeyboard::z, EventFlags::command);
            bed.session.settle();
        }
        settleDown(bed);
        EXPECT_EQ(bed.text(), "Plan\n/mb\n尾");
        typeEach(bed, "X", gap);
        settleDown(bed);
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
        EXPECT_EQ(std::ranges::count(bed.posting->keys, USKeyboard::z, &PostedKey::keyCode), 0) << "no ⌘Z replayed";
    }
}

// Once the template's text is on screen, the keys go on: the checks after it only read.
TEST(TypingDuringEdits, KeysTypedOnceATemplateIsOnScreenLandWhileItsChecksGoOn) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    typeEach(bed, "/mb⏎", 0.06);
    for (int step = 0; step < 200 && bed.text() == "Plan\n/mb\n尾"; ++step) bed.session.advance(0.01);
    ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
    ASSERT_TRUE(bed.runtime->insertionBusy()) << "its checks still go on";
    typeEach(bed, "ab **粗**", 0.02);
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：ab **粗**\n尾");
    EXPECT_TRUE(bed.runtime->insertionBusy());
    settleDown(bed);
    bed.session.advance(0.5);
    settleDown(bed);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：ab 粗\n尾") << "a trigger typed meanwhile converts once they are over";
    EXPECT_EQ(stored(bed), bed.text());
    EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
}

namespace {

// The note after each of `count` ⌘Z, once each has settled.
std::vector<std::string> undoSteps(TemplateBed& bed, int count) {
    std::vector<std::string> steps;
    for (int press = 0; press < count; ++press) {
        bed.key(USKeyboard::z, EventFlags::command);
        settleDown(bed);
        steps.push_back(bed.text());
    }
    return steps;
}

}  // namespace

// A ⌘Z typed right after the keys that follow a conversion takes those keys back, however fast they came.
TEST(TypingDuringEdits, AnUndoAfterAConversionTakesBackTheKeysTypedAfterItAtEveryPace) {
    for (double gap : {0.02, 0.04, 0.06, 0.2}) {
        SCOPED_TRACE(gap);
        TemplateBed bed;
        typeEach(bed, "v **粗**ab", gap);
        bed.session.hands().key(USKeyboard::z, EventFlags::command);
        bed.session.settle();
        bed.session.advance(gap);
        typeEach(bed, "cd", gap);
        settleDown(bed);
        EXPECT_EQ(bed.text(), "Plan\nv 粗cd\n尾");
    }
}

// Keys typed on after a template land in one typing step of their own, held or not: ⌘Z takes them,
// the next the template, the next the query, at any pace.
TEST(TypingDuringEdits, UndoAfterATemplateAndTheKeysTypedOnStepsAlikeAtEveryPace) {
    const std::vector<std::string> expected{"Plan\n纪要\n议题：\n尾", "Plan\n/mb\n尾", "Plan\n\n尾"};
    for (double gap : {0.02, 0.04, 0.06, 0.2}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎abcdefghij", gap);
        settleDown(bed);
        ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：abcdefghij\n尾");
        EXPECT_EQ(undoSteps(bed, 3), expected);
    }
}
