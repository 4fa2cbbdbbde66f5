// The editor runtime's processing pass on the virtual clock, driven by the user's hands in the session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/ProcessingRules.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

// A running runtime over a note whose last line the user is typing, the caret at its end.
struct TypingBed : TriggerBed {
    // The body goes in without styled runs, so a bold weight found later came from a conversion.
    // start() runs inside the constructor, which means a test that needs styles in the note or a
    // caret elsewhere before the start builds a TriggerBed itself.
    explicit TypingBed(std::string body, NotesFaults faults = {}, OperatingSystem::Version system = {26, 0, 0})
        : TriggerBed({.body = ParsedNote{std::move(body), {}}, .faults = faults, .systemVersion = system}) {
        start();
    }
};

}  // namespace

TEST(ProcessingPass, ACommittedCompositionCountsAsAChangeAndAnUnreadableOneAsComposing) {
    {
        TypingBed bed("Plan\nx **b*");
        // The body is one star short of a bold construct. The composed star shows in the text at
        // once, so the text alone looks complete while the composition is still open.
        bed.session.hands().compose("*");
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), "Plan\nx **b**") << "nothing fires while composing";
        // Committing leaves the characters as they were: "x **b**" before and after. The pass
        // therefore has to take the end of the composition itself as a change, or the conversion
        // would not come.
        bed.session.hands().commit("*");
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), "Plan\nx b");
        // In "Plan\nx b" the second line starts at offset 5, so x is 5, the space 6 and b 7.
        EXPECT_TRUE(hasBoldWeight(bed.runAt(7)));
        EXPECT_EQ(bed.runtime->status(), EditorRuntime::runningStatus);
    }
    {
        // With this fault the star is a plain typed key, yet the pass cannot tell that no
        // composition is open. It holds back for the whole second instead of editing under an
        // input method.
        TypingBed bed("Plan\nx **b*", {.noMarkedRange = true});
        bed.type("*");
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "Plan\nx **b**") << "a body without a marked range may be composing";
    }
}

TEST(ProcessingPass, AFocusCheckHandsItsReadingToThePass) {
    TypingBed bed("Plan\nx");
    int captures = 0;
    // Set after the bed has started, so the reads of the start are not counted. The comparison
    // adds 1 for the marked range and 0 for other attributes. A pass that took a reading of its
    // own after the focus check would bring the count to 2.
    bed.accessibility->beforeRead = [&](std::string_view attribute) { captures += attribute == "AXTextInputMarkedRange"; };
    bed.runtime->refreshFocus();
    EXPECT_EQ(captures, 1);
}

TEST(ProcessingPass, OneBodyStateFiresOnce) {
    // The press fails and the ⌘Z brings the marker back: that state was seen, so it does not fire again.
    TypingBed bed("Plan\nx **b*", {.refuseMenuPress = true});
    bed.type("*");
    // Two seconds leave room for further looks at the same body. A second attempt would show as a
    // second logged failure.
    bed.session.advance(2);
    EXPECT_EQ(bed.failuresLogged(), 1u);
    EXPECT_EQ(bed.text(), "Plan\nx **b**");
    EXPECT_EQ(bed.runtime->status(), "备忘录格式命令没有执行。");
    EXPECT_TRUE(bed.runtime->panels().isVisible()) << "the message beside the caret";
    // A failed edit must still end the processing state; the rules leave a new start alone while
    // an edit of the pass runs.
    EXPECT_FALSE(bed.runtime->isProcessing());
}

TEST(ProcessingPass, AnUnexpectedFailureLeavesTheUnfinishedStatusAndLogsItsReason) {
    TypingBed bed("Plan\nx **b*");
    // Once Notes has carried out the format command, the next read of the session breaks.
    bool broken = false;
    // The flag is raised after the action rather than before it, so the failure falls in the
    // middle of an edit, when Notes has already changed the note.
    bed.accessibility->afterAction = [&](const AXElement&, std::string_view) { broken = true; };
    bed.accessibility->beforeRead = [&](std::string_view) {
        // exchange lowers the flag as it reads it, so one read throws and the following ones work.
        // The pass can then clean up, and the checks below can read the session.
        if (!std::exchange(broken, false)) return;
        throw std::runtime_error("session gone");
    };
    bed.type("*");
    bed.session.advance(2);
    // The status is the general sentence, not the "session gone" of the exception; the reason goes
    // to the log, which the next check counts.
    EXPECT_EQ(bed.runtime->status(), "编辑没有完成，请重新选择正文。");
    EXPECT_EQ(bed.failuresLogged(), 1u);
    EXPECT_FALSE(bed.runtime->isProcessing());
}

TEST(ProcessingPass, AnUndoHoldsTheNoteUntilTypingOrAPaste) {
    struct Case {
        const char* name;
        // Key code and modifier flags, pressed in this order. Each list has to leave the text as
        // it was, which is why typing is a space followed by a backward delete.
        std::vector<std::pair<uint16_t, uint64_t>> keys;
        bool fires;
    };
    const std::vector<Case> cases = {
        {"arrows and Escape", {{USKeyboard::leftArrow, 0}, {USKeyboard::rightArrow, 0}, {USKeyboard::escape, 0}}, false},
        {"typing", {{USKeyboard::space, 0}, {USKeyboard::deleteBackward, 0}}, true},
        {"⌘V", {{USKeyboard::v, EventFlags::command}}, true},
    };
    for (const auto& c : cases) {
        TypingBed bed("Plan\nx **b*");
        // The c gives ⌘Z something to take back. After the undo the body is the starting one
        // again, still one star short, and the note is held.
        bed.type("c");
        bed.key(USKeyboard::z, EventFlags::command);
        ASSERT_EQ(bed.text(), "Plan\nx **b*") << c.name;
        for (auto [keyCode, flags] : c.keys) bed.key(keyCode, flags);
        ASSERT_EQ(bed.text(), "Plan\nx **b*") << c.name;
        // The input method's star completes the construct without a key.
        bed.session.hands().commit("*");
        bed.session.advance(0.5);
        // Where the hold has ended the two star pairs go and b stays; where it lasts the completed
        // construct stays as plain text.
        EXPECT_EQ(bed.text(), c.fires ? "Plan\nx b" : "Plan\nx **b**") << c.name;
    }
}

TEST(ProcessingPass, AnUndoWhoseKeyNeverCameBackLeavesTheTriggersAndTheSlashMenuWorking) {
    TypingBed bed("Plan\n");
    bed.type("c");
    // The key is sent through the hands and settled, without advancing the clock, so the switch to
    // another application can come before the key has had its turn.
    bed.session.hands().key(USKeyboard::z, EventFlags::command);
    bed.session.settle();
    // Another application comes to front before the key's turn.
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    bed.session.advance(0.5);
    // The c is gone, so the undo did reach the note, and what follows starts from an empty second
    // line.
    ASSERT_EQ(bed.text(), "Plan\n");
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(0.5);
    // An undo key that has just passed makes the pass ignore the body. Were that state kept after
    // the switch, neither the menu here nor the conversion at the end would come, so both are
    // tried.
    bed.type("/");
    EXPECT_TRUE(bed.runtime->slashMenu().shows());
    // Escape closes the menu and the delete takes the slash away, so the construct is typed on an
    // empty line with no menu shown.
    bed.key(USKeyboard::escape);
    bed.key(USKeyboard::deleteBackward);
    bed.type("x **b**");
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\nx b");
}

TEST(ProcessingPass, NothingFiresWhileMarkdownIsOff) {
    TypingBed bed("Plan\nx **b*");
    // Switched off after the start, so the running runtime has to heed the change of the setting.
    bed.settings->setFeatures({{"markdown", false}});
    bed.type("*");
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\nx **b**");
    EXPECT_FALSE(bed.runtime->isProcessing());
    // Once it is on again, the next look at the body finds the construct.
    bed.settings->setFeatures({{"markdown", true}});
    // No key is pressed between the switch and this wait. The body completed while Markdown was
    // off must not have been marked as seen, since a seen state does not start an edit.
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\nx b");
}

TEST(ProcessingPass, NothingFiresWhileAProgramMadeEditRuns) {
    TypingBed bed("Plan\nx **b*");
    // An answer to be written into a note that never gets the focus back: the edit waits meanwhile.
    auto& assistant = bed.runtime->assistant().assistantState();
    // The anchor and the answer are set by hand, so the insertion can be asked for without a
    // conversation before it.
    assistant.anchor = AssistantAnchor{.uuid = "0D9A3B52-7C41-4E8B-9F6A-2B5C8E1D4F70", .title = "周报"};
    assistant.lastAnswer = "答案";
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    ASSERT_TRUE(bed.runtime->insertionBusy());
    // Keys typed meanwhile wait for the edit; an input method's text is no key and lands.
    bed.session.hands().commit("*");
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\nx **b**");
    // Besides the text, the style is checked: offset 7 is the first star of "x **b**", and it must
    // not have been made bold while the edit waits.
    EXPECT_FALSE(hasBoldWeight(bed.runAt(7)));

    // The wait is a chrono duration and the clock takes seconds as a double. Advancing by the full
    // wait lets the edit give up on the focus, after which the insertion is no longer busy.
    bed.session.advance(std::chrono::duration<double>(AssistantRuntime::assistantFocusWait).count());
    ASSERT_FALSE(bed.runtime->insertionBusy());
    // The edit's end takes the body as seen; the construct completed again fires.
    bed.key(USKeyboard::deleteBackward);
    bed.type("*");
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\nx b");
}

TEST(ProcessingPass, OneUndoTakesAConversionBackAndTheMarkerDoesNotFireAgain) {
    // One marker styles characters and the other a whole paragraph, so the undo is checked for
    // both kinds. The bodies lack the last character of their marker, a star or a space, which is
    // then typed.
    for (const char* marker : {"**", "# "}) {
        bool bold = std::string_view(marker) == "**";
        TypingBed bed(bold ? "Plan\nx **b*" : "Plan\n#");
        bed.type(bold ? "*" : " ");
        bed.session.advance(0.5);
        ASSERT_EQ(bed.text(), bold ? "Plan\nx b" : "Plan\n") << marker << ": the marker went with the conversion";
        bed.key(USKeyboard::z, EventFlags::command);
        // The second gives later passes time to see the restored marker. The rules mark a state
        // that an undo left as seen instead of starting on it.
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), bold ? "Plan\nx **b**" : "Plan\n# ") << marker;
        // Offset 5 is the first character of the second line, the x or the #. Neither a bold
        // weight nor a paragraph style may remain there after the single undo.
        EXPECT_FALSE(hasBoldWeight(bed.runAt(5))) << marker;
        EXPECT_EQ(bed.runAt(5).styleType, std::nullopt) << marker;
    }
}

TEST(ProcessingPass, ReturnAfterADividerMarkerMatchesTheLineItEnded) {
    struct Case {
        const char* name;
        OperatingSystem::Version system;
        bool applied;
    };
    // The same keys run on both systems. On 27 the dashes become U+FFFC, the character that stands
    // for an attachment in text; on 26 they stay, with the new line after them.
    for (const auto& c : {Case{"system 27", {27, 0, 0}, true}, Case{"system 26", {26, 0, 0}, false}}) {
        TypingBed bed("Plan\n--", {}, c.system);
        bed.type("-");
        // After Return the caret is on an empty line, so the marker has to be looked for on the
        // line above it.
        bed.key(USKeyboard::returnKey);
        bed.session.advance(0.5);
        if (c.applied) {
            EXPECT_EQ(bed.text(), "Plan\n\uFFFC\n") << c.name << ": the divider, the caret on the line below";
        } else {
            EXPECT_EQ(bed.text(), "Plan\n---\n") << c.name;
        }
    }
}

TEST(ProcessingPass, ADividerMarkerOnTheLineReturnMadeAfterTheTitleConverts) {
    // The title run is 5 long because it takes in the line break after "Plan"; the other 2 units
    // are the two characters of the body text.
    TriggerBed bed({.body = ParsedNote{"Plan\n正文", {ParsedRun{.length = 5, .styleType = StoredStyle::title}, ParsedRun{.length = 2}}},
                    .systemVersion = {27, 0, 0}});
    bed.start();
    // Offset 4 is the end of the title, before its line break. Return there opens an empty line
    // between title and text, and the dashes are typed on that line.
    bed.session.hands().select({4_u16, 0_u16});
    bed.key(USKeyboard::returnKey);
    bed.type("---");
    bed.key(USKeyboard::returnKey);
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\n\uFFFC\n\n正文") << "the divider, then the line its Return made";
}

TEST(ProcessingPass, TheDividerWaitAcceptsNotesEmDashAndNothingElse) {
    struct Case {
        const char* name;
        // What happens while the pass waits for the divider, run after Return has been handled and
        // before the wait is over.
        std::function<void(TypingBed&)> meanwhile;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"Notes puts an em dash in the marker's place",
         [](TypingBed& bed) {
             // Notes' own change, which passes no tap.
             bed.session.hands().select({5_u16, 4_u16});
             bed.session.core().notes().commit(u"—\n");
         },
         std::string(EditorRuntime::runningStatus)},
        // The user's key waits for the divider and lands after it.
        {"the user types on", [](TypingBed& bed) { bed.session.hands().type("x"); }, std::string(EditorRuntime::runningStatus)},
        // Its key passes the tap as a typed key does: it waits too.
        {"an input method puts text in", [](TypingBed& bed) { bed.session.hands().commit("x"); },
         std::string(EditorRuntime::runningStatus)},
        {"Notes changes the line otherwise", [](TypingBed& bed) { bed.session.core().notes().commit(u"x"); },
         VelloranError::conflict.message},
    };
    for (const auto& c : cases) {
        TypingBed bed("Plan\n---", {}, {27, 0, 0});
        bed.session.hands().key(USKeyboard::returnKey);
        bed.session.settle();
        // 0.03 seconds is short enough to stay inside the wait. The assertion after it makes sure
        // of that; otherwise the change would come after the edit and test nothing.
        bed.session.advance(0.03);
        ASSERT_TRUE(bed.runtime->isProcessing()) << c.name;
        c.meanwhile(bed);
        bed.session.advance(0.5);
        EXPECT_EQ(bed.runtime->status(), c.outcome) << c.name;
        // The expected status decides the rest: the running status goes with a divider and no
        // logged failure, the conflict message with no divider and one failure.
        bool applied = c.outcome == EditorRuntime::runningStatus;
        EXPECT_EQ(bed.text().find("\uFFFC") != std::string::npos, applied) << c.name << ": the divider";
        EXPECT_EQ(bed.failuresLogged(), applied ? 0u : 1u) << c.name;
    }
}

TEST(ProcessingPass, KeysTypedDuringTheDividerWaitReachTheNoteWhenAnotherApplicationComesToFront) {
    TypingBed bed("Plan\n---", {}, {27, 0, 0});
    bed.session.hands().key(USKeyboard::returnKey);
    bed.session.settle();
    bed.session.advance(0.03);
    ASSERT_TRUE(bed.runtime->isProcessing());
    bed.session.hands().type("ab");
    bed.session.settle();
    // Both keys are held back and not yet in the note. This shows that the text at the end comes
    // from their release, not from typing that passed straight through.
    ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    // The dashes remain because the divider was given up, and the held keys land in their order on
    // the line Return made.
    EXPECT_EQ(bed.text(), "Plan\n---\nab");
}

TEST(ProcessingPass, TypingGoesOnBelowADividerOnTheLineItsReturnMade) {
    struct Case {
        const char* name;
        std::string body;
        bool notesEmDash;
        std::string typedAfter;
    };
    const std::vector<Case> cases = {
        {"above existing text", "Plan\n\n现有", false, "Plan\n\uFFFC\n下一行\n现有"},
        {"at the end of the note", "Plan\n", false, "Plan\n\uFFFC\n下一行"},
        {"Notes' em dash above existing text", "Plan\n\n现有", true, "Plan\n\uFFFC\n下一行\n现有"},
    };
    for (const auto& c : cases) {
        TypingBed bed(c.body, {}, {27, 0, 0});
        // Offset 5 is the start of the second line, empty in each body, and in "Plan\n" it is also
        // the end of the note.
        bed.session.hands().select({5_u16, 0_u16});
        bed.type("---");
        bed.session.hands().key(USKeyboard::returnKey);
        bed.session.settle();
        bed.session.advance(0.03);
        if (c.notesEmDash) {
            bed.session.hands().select({5_u16, 4_u16});
            bed.session.core().notes().commit(u"—\n");
        }
        bed.session.advance(0.5);
        ASSERT_NE(bed.text().find("\uFFFC"), std::string::npos) << c.name << ": the divider";
        // "Plan" and its break take 0 to 4, the divider 5 and its break 6, so the line below
        // starts at 7. The position is the same with the em dash, which is also one unit long.
        EXPECT_EQ(bed.session.observe().selection, (UTF16Range{7_u16, 0_u16})) << c.name << ": on the line below the divider";
        bed.type("下一行");
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), c.typedAfter) << c.name;
    }
}

namespace {

// One row of a rule table as the test sees it: its words, how to make it hold, and what it decides.
template <typename Facts, typename Step>
struct RowCase {
    std::string_view when;
    std::function<void(Facts&)> holds;
    Step step;
};

// Row by row, with every later row holding too: each row decides over the rows after it.
template <typename Facts, typename Step, typename Rows>
void walkRows(const std::vector<RowCase<Facts, Step>>& cases, const Rows& rows, Step (*decide)(const Facts&)) {
    // A row added to the table without a case here stops the walk at once, before an index could
    // run past the shorter list.
    ASSERT_EQ(cases.size(), rows.size());
    for (size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].when);
        // Neighbouring rows may decide the same step, as the first four of the pass do, and the
        // step alone would not show them swapped. Comparing the words pins their order.
        EXPECT_EQ(rows[row].when, cases[row].when);
        Facts facts;
        // Starts at the row itself and adds the later ones. For "Markdown is switched off" the
        // undo and slash menu facts hold as well, and followOnly still has to win.
        for (size_t later = row; later < cases.size(); ++later) cases[later].holds(facts);
        EXPECT_EQ(decide(facts), cases[row].step);
    }
}

}  // namespace

TEST(ProcessingRules, EachRowOfThePassDecidesOverTheRowsAfterIt) {
    using namespace ProcessingRules;
    // Facts and Step are named because they cannot be deduced from a braced list; the type of the
    // rows is deduced from the table passed in.
    walkRows<PassFacts, PassStep>(
        {
            {"the editor is stopped", [](PassFacts& f) { f.monitoring = false; }, PassStep::ignore},
            {"an undo key has just passed", [](PassFacts& f) { f.undoPending = true; }, PassStep::ignore},
            {"a program-made edit runs", [](PassFacts& f) { f.insertionBusy = true; }, PassStep::ignore},
            {"the library is read-only", [](PassFacts& f) { f.readOnly = true; }, PassStep::ignore},
            {"Markdown is switched off", [](PassFacts& f) { f.markdownOn = false; }, PassStep::followOnly},
            {"the undo's body is still to be read", [](PassFacts& f) { f.undoAwaitingReading = true; },
             PassStep::adoptReading},
            {"an undo holds the note", [](PassFacts& f) { f.undoHeldOnNote = true; }, PassStep::adoptSeen},
            {"the slash menu shows", [](PassFacts& f) { f.slashMenuShown = true; }, PassStep::observeOnly},
        },
        passRows, passStep);
    // With default facts no row holds, so the pass goes on to match triggers. The defaults thus
    // have to describe a running editor with Markdown on.
    EXPECT_EQ(passStep({}), PassStep::matchTriggers);
}

TEST(ProcessingRules, EachRowOfTheStartDecidesOverTheRowsAfterIt) {
    using namespace ProcessingRules;
    walkRows<StartFacts, StartStep>(
        {
            {"an edit of the pass still runs", [](StartFacts& f) { f.taskRuns = true; }, StartStep::leave},
            {"nothing new in the note", [](StartFacts& f) { f.changed = false; }, StartStep::leave},
            {"a composition is going on", [](StartFacts& f) { f.composing = true; }, StartStep::leave},
            {"text is selected", [](StartFacts& f) { f.caretOnly = false; }, StartStep::leave},
            {"the state was seen", [](StartFacts& f) { f.seen = true; }, StartStep::markSeen},
            {"the undo left this state", [](StartFacts& f) { f.suppressed = true; }, StartStep::markSeen},
        },
        startRows, startStep);
    // The default facts describe a changed note with a bare caret, which is enough to start an
    // edit.
    EXPECT_EQ(startStep({}), StartStep::start);
    // Notes' own conversion makes a state new, and seen is no reason to leave it; the undo's still is.
    EXPECT_EQ(startStep({.changed = false, .confirmed = true, .seen = true}), StartStep::start);
    // confirmed sets aside the seen row but not the suppressed one, so an undo keeps its word even
    // after a conversion by Notes.
    EXPECT_EQ(startStep({.confirmed = true, .seen = true, .suppressed = true}), StartStep::markSeen);
}
