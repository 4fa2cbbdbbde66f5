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
    typeEach(bed, "/mb⏎XYZ", 0.06);
    ASSERT_GT(bed.runtime->keys().heldKeys(), 0u) << "the template still goes in";
    bed.session.hands().openNote(other);
    settleDown(bed);
    bed.session.advance(2);
    EXPECT_EQ(bed.text(), "另一条\n正文") << "nothing of the first note's keys";
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 3u);

    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：XYZ\n尾") << "where the caret stood as the note was left";
    EXPECT_EQ(bed.actions().library().store().editorDocumentState(other).text(), "另一条\n正文");
}

// A stop cancels the insertion; the key typed during it goes only once the insertion has ended.
TEST(TypingDuringEdits, AStopLetsTheKeysHeldForAnInsertionGoOnlyOnceItHasEnded) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    typeEach(bed, "/mb⏎X", 0.06);
    ASSERT_EQ(bed.runtime->keys().heldKeys(), 1u);
    bed.runtime->stop();
    auto posted = [&] {
        return std::ranges::count(bed.posting->keys, KeyMonitor::heldKeyMarker, &PostedKey::userData);
    };
    EXPECT_EQ(posted(), 0) << "the insertion's task has not ended yet";
    settleDown(bed);
    EXPECT_EQ(posted(), 1);
    EXPECT_EQ(bed.runtime->keys().heldKeys(), 0u);
    EXPECT_NE(bed.text().find('X'), std::string::npos) << bed.text();
}

// Keys typed while the program writes wait for it, and the message beside the caret says so until they
// are in.
TEST(TypingDuringEdits, TheMessageBesideTheCaretSaysSoWhileKeysWait) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    typeEach(bed, "/mb⏎", 0.06);
    ASSERT_TRUE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.runtime->panels().message(), SafeInserter::writingMessage) << "no key waits yet";
    typeEach(bed, "X", 0.06);
    ASSERT_EQ(bed.runtime->keys().heldKeys(), 1u);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysHeldMessage);
    settleDown(bed);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：X\n尾");
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << "gone with the keys";
}

// What stands beside one note's text goes when the user opens another, a write's message too.
TEST(TypingDuringEdits, PanelsOfANoteGoWhenTheUserOpensAnother) {
    TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                    {ParsedNote{"另一条\n正文", {}}});
    const std::string other = bed.session.otherUUIDs().at(0);
    typeEach(bed, "/mb⏎", 0.06);
    ASSERT_TRUE(bed.runtime->insertionBusy());
    ASSERT_TRUE(bed.runtime->panels().isVisible());
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << "the write's message over the other note";
    settleDown(bed);

    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(0.3);
    bed.session.hands().select({0, 4});
    bed.session.advance(0.3);
    auto& skills = bed.runtime->toolbarRuntime();
    skills.startSkill("润色", bed.capture());  // no model: the panel says so
    ASSERT_TRUE(skills.skillPanel().panel()->isVisible());
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    EXPECT_FALSE(skills.skillPanel().panel()->isVisible()) << "the first note's skill panel";
}
