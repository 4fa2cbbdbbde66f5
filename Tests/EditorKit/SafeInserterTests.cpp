// The safe inserter against the session's Notes: its refusals, the paste, insertion at a position, and the
// checks of the stored note around a run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PNGImage.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Text/StoredStyle.h"
#include "Tests/EditorKit/InserterBed.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

// Lengths count UTF-16 units, and the runs of a body here add up to its text: "Plan\nab\ncd" is a
// run of 8 and a run of 2.
constexpr ParsedRun plainRun(int64_t length, std::optional<int64_t> styleType = std::nullopt) {
    return ParsedRun{.length = length, .styleType = styleType};
}

// The guard a caller had before a run: counts its calls.
struct CallersGuard {
    // The installed function captures this object, so the guard must stay where it is for as long
    // as the actions may call it. Create it before the run whose clean-up it is to check.
    explicit CallersGuard(EditorActions& actions) : actions(actions) {
        actions.writeInputGuard = [this] { ++calls; };
    }
    // Whether the actions run this guard again.
    bool isBack() {
        // Calls whatever guard is installed now and looks for exactly one more count. With no
        // guard installed, or with one that does not count here, the number stays as it was and
        // the answer is false. Asking adds to the count itself, hence the comparison with the
        // value just before.
        int before = calls;
        if (actions.writeInputGuard) actions.writeInputGuard();
        return calls == before + 1;
    }
    EditorActions& actions;
    int calls = 0;
};

}  // namespace

// Each case makes one request that must be turned down before anything is written. Afterwards the
// text is as the user left it, no panel is up, no failure line is logged, the caller's guard is
// installed again and there is no report.
TEST(SafeInserter, RefusesUnsafeRequestsLeavingNothingShownOrChanged) {
    // The attachment is the one unit at 7 and the text is 10 units long. So {5, 0} is the start of
    // the second line, {6, 2} takes "b" and the attachment, and {5, 9} would end at 14, past the
    // text.
    const std::string body = "Plan\nab\uFFFCcd";
    struct Case {
        const char* name;
        std::function<void(InserterBed&)> before;  // after the caller's snapshot
        UTF16Range range;
        std::function<NativePastePlan()> plan;
        // Handed to the bed when it is built, so they hold from the first reading on, unlike the
        // change made by before.
        NotesFaults faults;
        std::string failure;
    };
    auto text = [] { return InserterBed::plan("x", false); };
    const std::vector<Case> cases = {
        {"a caret marker in a table", nullptr, {5_u16, 0_u16},
         [] {
             auto plan = InserterBed::plan("x");
             // Set by hand: the refusal depends on this flag, and the plan needs no real table for
             // it.
             plan.cursorInTable = true;
             return plan;
         },
         {}, "INVALID_ARGUMENT: 请将模板的 {{cursor}} 放在表格外的正文中。"},
        {"the body changed", [](InserterBed& bed) { bed.session.hands().type("z"); }, {5_u16, 0_u16}, text, {}, conflictText()},
        {"the selection moved", [](InserterBed& bed) { bed.session.hands().select({1_u16, 0_u16}); }, {5_u16, 0_u16}, text, {},
         conflictText()},
        {"a composition may be going on", nullptr, {5_u16, 0_u16}, text, {.noMarkedRange = true}, conflictText()},
        {"a range beyond the text", nullptr, {5_u16, 9_u16}, text, {}, "INVALID_ARGUMENT: 正文选区已变化，请重新选择。"},
        {"an attachment in the range", nullptr, {6_u16, 2_u16}, text, {},
         "UNSAFE_WRITE: 没有写入：要替换的内容里有附件、表格或笔记链接，替换会把它们删掉。请先在备忘录里把它们移出要替换的部分，再写入。"},
        {"a key typed during the preflight", [](InserterBed& bed) { bed.typedAfterCalls = 1; }, {5_u16, 0_u16}, text, {},
         conflictText()},
        {"the caller gave up", [](InserterBed& bed) { bed.stop->stop(InsertStop::Reason::timedOut); }, {5_u16, 0_u16}, text, {},
         "WRITE_FAILED: 写入已超时，请检查当前笔记。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed(body, c.faults);
        CallersGuard guard(bed.actions());
        auto snapshot = bed.capture();
        if (c.before) c.before(bed);
        bed.session.advance(0.05);  // typed keys reach Notes through the key tap
        // Read after the case's own change, because a "z" the user typed must survive. Only what
        // the inserter itself does may not show.
        auto shown = bed.text();
        EXPECT_EQ(bed.run(bed.inserter->insert(snapshot, c.range, c.plan(), false, false, bed.stop)), c.failure);
        EXPECT_EQ(bed.text(), shown);
        EXPECT_FALSE(bed.runtime->panels().isVisible());
        EXPECT_EQ(bed.failureLines().size(), 0u);
        EXPECT_TRUE(guard.isBack());
        EXPECT_FALSE(bed.inserter->lastReport());
    }
}

// A replacement over objects of the note names what it would delete, as Notes shows them, and leaves the
// note as it was.
TEST(SafeInserter, AReplacementOverObjectsOfTheNoteNamesThem) {
    // One object is a run of length 1 and stands under one U+FFFC of the text.
    auto object = [](const char* id, const char* type) {
        return ParsedRun{.length = 1, .attachmentID = std::string(id), .attachmentUTI = std::string(type)};
    };
    // The runs are 7 + 1 + 1 + 2 = 11 units, so the tag is at 7 and the table at 8.
    const ParsedNote body{"Plan\nab\uFFFC\uFFFCcd",
                          {ParsedRun{.length = 7}, object("T1", "com.apple.notes.inlinetextattachment.hashtag"),
                           object("T2", "com.apple.notes.table"), ParsedRun{.length = 2}}};
    // The first range holds the tag alone, the second runs from "b" to "c" and holds both objects.
    // The text beside each range is the middle of the message: the names of the objects in the
    // order of the note, and the pronoun after them, which is singular for one object and plural
    // for two.
    const std::pair<UTF16Range, std::string> cases[] = {
        {{7_u16, 1_u16}, "标签，替换会把它删掉。请先在备忘录里把它"},
        {{6_u16, 4_u16}, "标签、表格，替换会把它们删掉。请先在备忘录里把它们"},
    };
    for (const auto& [range, held] : cases) {
        InserterBed bed(body);
        auto shown = bed.text();
        EXPECT_EQ(bed.run(bed.inserter->insert(bed.capture(), range, InserterBed::plan("x", false), false, false, bed.stop)),
                  "UNSAFE_WRITE: 没有写入：要替换的内容里有" + held + "移出要替换的部分，再写入。");
        EXPECT_EQ(bed.text(), shown);
    }
}

// The run has to wait here because the body already shows "d" while the store does not hold it
// yet. The test looks at the panel during that wait, then lets time pass until the run is over.
TEST(SafeInserter, ShowsItsMessageAsSoonAsItTakesTheRunNotOnceNotesHasSaved) {
    InserterBed bed("Plan\nabc");
    bed.type("d");  // Notes stores it only after its save lag
    TaskScope scope(bed.session.tasks());
    // Spawned instead of passed to bed.run(), so that the test gets control back while the
    // insertion is still waiting. The position 9 is the end of "Plan\nabcd", so the snapshot must
    // already include the typed "d".
    scope.spawn(bed.inserter->insert(bed.capture(), {9_u16, 0_u16}, InserterBed::plan("hi"), true, false));
    bed.session.tasks().settle();
    ASSERT_TRUE(bed.runtime->panels().isVisible()) << "the run waits for the store with its message up";
    EXPECT_EQ(bed.runtime->panels().panel().render().children[0].title, SafeInserter::writingMessage);
    EXPECT_EQ(bed.text(), "Plan\nabcd") << "nothing written yet";
    // The limit of 3000 steps of 0.01 ends the loop even if the panel never goes away; the
    // expectations below then fail instead of the test hanging.
    for (int step = 0; step < 3000 && bed.runtime->panels().isVisible(); ++step) bed.session.advance(0.01);
    EXPECT_EQ(bed.text(), "Plan\nabcd\nhi\n");
    EXPECT_FALSE(bed.runtime->panels().isVisible());
}

// Block content gets a line feed before or after it only where the note has none to offer, and
// inline content gets none at all. Each case checks the stored text and the range reported for the
// content.
TEST(SafeInserter, PutsBlockContentOnLinesOfItsOwnWithoutAddingEmptyLines) {
    auto plain = [](const std::string& text) {
        return ParsedNote{text, {plainRun(static_cast<int64_t>(Unicode::utf16Length(text)))}};
    };
    // "Plan", "控制风险", "目标" (a heading)
    const ParsedNote beforeHeading{"Plan\n控制风险\n目标", {plainRun(10), plainRun(2, StoredStyle::heading)}};
    struct Case {
        const char* name;
        ParsedNote body;
        UTF16Range range;
        bool block;
        std::string markdown;
        std::string stored;
        int64_t reportedLength;  // of the content where it now stands
    };
    // For a block, the reported range takes in the line feeds that set it apart, even one that
    // stood there before. At 8 in "Plan\nabc\nz" it covers "\nhi\n", which is 4 units; after a
    // final line feed it covers "hi\n", which is 3. Inline content counts only itself, so "hi"
    // gives 2.
    const std::vector<Case> cases = {
        {"block at the end of a line", plain("Plan\nabc\nz"), {8_u16, 0_u16}, true, "hi", "Plan\nabc\nhi\nz", 4},
        {"two blocks at the end of the line before a heading", beforeHeading, {9_u16, 0_u16}, true, "段\n\n- 项",
         "Plan\n控制风险\n段\n项\n目标", 5},
        {"block in the middle of a line", plain("Plan\nabc"), {7_u16, 0_u16}, true, "hi", "Plan\nab\nhi\nc", 4},
        {"block at the end of the note", plain("Plan\nabc"), {8_u16, 0_u16}, true, "hi", "Plan\nabc\nhi\n", 4},
        {"block after the note's last line feed", plain("Plan\nabc\n"), {9_u16, 0_u16}, true, "hi", "Plan\nabc\nhi\n", 3},
        {"block on an empty line keeps it", plain("Plan\n\nabc"), {5_u16, 0_u16}, true, "hi", "Plan\nhi\n\nabc", 3},
        {"block at the start", plain("Plan"), {0_u16, 0_u16}, true, "hi", "hi\nPlan", 3},
        {"two paragraphs over a whole line", plain("Plan\nabc\nz"), {5_u16, 3_u16}, true, "p\n\nq", "Plan\np\nq\nz", 4},
        {"two paragraphs over the end of a line", plain("Plan\nabc\nz"), {6_u16, 2_u16}, true, "p\n\nq", "Plan\na\np\nq\nz", 5},
        {"two paragraphs over a line and its line feed keep the empty line after", plain("Plan\nabc\n\nz"), {5_u16, 4_u16}, true,
         "p\n\nq", "Plan\np\nq\n\nz", 4},
        {"inline in the middle of a line", plain("Plan\nabc"), {6_u16, 0_u16}, false, "hi", "Plan\nahibc", 2},
        {"inline over a selection", plain("Plan\nabc"), {5_u16, 2_u16}, false, "hi", "Plan\nhic", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed(c.body);
        CallersGuard guard(bed.actions());
        EXPECT_EQ(bed.insert(c.range, InserterBed::plan(c.markdown, c.block), c.block), "no failure");
        // Read from the store and not from the shown body, with no time passed since the
        // insertion. It can only match if the insertion does not end before Notes has saved.
        EXPECT_EQ(bed.actions().library().store().editorDocumentState(bed.session.noteUUID()).text(), c.stored);
        ASSERT_TRUE(bed.inserter->lastReport());
        // The range starts where the caller asked, even when the first unit there is a line feed
        // added before the content.
        EXPECT_EQ(bed.inserter->lastReport()->range, (UTF16Range{c.range.location, UTF16Offset(c.reportedLength)}));
        EXPECT_TRUE(bed.inserter->lastReport()->outsideMatches);
        EXPECT_FALSE(bed.runtime->panels().isVisible());
        EXPECT_TRUE(guard.isBack());
    }
    // The line feed taken is a heading's: the heading stays one, the content under it does not become one.
    InserterBed bed(ParsedNote{"Plan\n目标\n尾", {plainRun(5), plainRun(3, StoredStyle::heading), plainRun(1)}});
    // Position 7 is the end of the heading's text, just before its line feed. The new paragraph
    // therefore starts at 8, which is the unit whose style is checked below.
    ASSERT_EQ(bed.insert({7_u16, 0_u16}, InserterBed::plan("段"), true), "no failure");
    EXPECT_EQ(bed.text(), "Plan\n目标\n段\n尾");
    // The heading still covers its two characters and one line feed, 3 units from 5, and is the
    // only heading in the note.
    EXPECT_EQ(bed.capture().sessionHeadings(), (std::vector<EditorHeading>{{"目标", 2, {5_u16, 3_u16}}}));
    EXPECT_NE(bed.runAt(8).styleType, StoredStyle::heading);
}

// A plan without content is a valid request. Over a selection it is a deletion that takes one undo
// step; at a bare caret it does nothing, but still succeeds and leaves a report.
TEST(SafeInserter, AnEmptyPlanDeletesTheRangeOrChangesNothing) {
    InserterBed bed("Plan\nabc");
    EXPECT_EQ(bed.insert({5_u16, 2_u16}, NativePastePlan{}, false), "no failure");
    EXPECT_EQ(bed.text(), "Plan\nc");
    ASSERT_TRUE(bed.inserter->lastReport());
    EXPECT_EQ(bed.inserter->lastReport()->undoOperations, 1);
    EXPECT_EQ(bed.inserter->lastReport()->range, (UTF16Range{5_u16, 0_u16}));

    // Asked for as a block, yet no line feed may be added around content that is not there. The
    // report must be a new one: the deletion before it left a count of 1.
    EXPECT_EQ(bed.insert({5_u16, 0_u16}, NativePastePlan{}, true), "no failure");
    EXPECT_EQ(bed.text(), "Plan\nc");
    ASSERT_TRUE(bed.inserter->lastReport());
    EXPECT_EQ(bed.inserter->lastReport()->undoOperations, 0) << "nothing done in Notes";
}

// A first insertion succeeds so that there is a report to clear. Only then is Notes told to refuse
// the menu press, which makes the second insertion fail at the paste with nothing changed.
TEST(SafeInserter, AFailedPasteIsLoggedWithoutEditsAndClearsTheLastReport) {
    InserterBed bed("Plan\nabc");
    ASSERT_EQ(bed.insert({8_u16, 0_u16}, InserterBed::plan("hi"), true), "no failure");
    ASSERT_TRUE(bed.inserter->lastReport());
    bed.session.core().notes().setFaults({.refuseMenuPress = true});
    CallersGuard guard(bed.actions());

    auto outcome = bed.insert({0_u16, 0_u16}, InserterBed::plan("x"), true);
    EXPECT_TRUE(outcome.starts_with("WRITE_FAILED")) << outcome;
    // The word looked for is the hint about undoing, which would mislead the user when there is no
    // edit to undo.
    EXPECT_EQ(outcome.find("撤销"), std::string::npos) << "no suffix: nothing was counted";
    EXPECT_EQ(bed.text(), "Plan\nabc\nhi\n");
    EXPECT_TRUE(bed.log->contains("phase=paste ops=0")) << "logged";
    EXPECT_FALSE(bed.inserter->lastReport());
    EXPECT_FALSE(bed.runtime->panels().isVisible());
    EXPECT_TRUE(guard.isBack());
}

// The run is abandoned while it waits, so it never gets to its normal end. The guard it replaced
// has to come back all the same, or the caller's own check would be lost for later writes.
TEST(SafeInserter, GivesTheCallersGuardBackWhenItsRunIsDroppedHalfway) {
    InserterBed bed("Plan\nabc");
    CallersGuard guard(bed.actions());
    {
        // The end of this block destroys the scope, and the run with it, while guard and bed are
        // still alive to be checked.
        TaskScope scope(bed.session.tasks());
        scope.spawn(bed.inserter->insert(bed.capture(), {8_u16, 0_u16}, InserterBed::plan("hi"), true, false));
        bed.session.tasks().settle();
        ASSERT_FALSE(guard.isBack()) << "the run checks the keys while it waits";
    }
    EXPECT_TRUE(guard.isBack());
}

// The deletion reaches Notes, but the reading that should confirm it fails. The outcome must name
// the failed reading, and the log must still count one edit, since the text may be gone.
TEST(SafeInserter, ADeletionWhoseCheckFailsCountsAsAnEditWhenNotesMadeItAndIsReportedAsItself) {
    struct Case {
        const char* name;
        NotesFaults faults;
        bool breakDatabase;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"Notes deletes", {}, false, "code=READ_FAILED phase=paste ops=1"},
        // The body names no note and Notes' focus cannot be watched, so each reading asks the database,
        // which breaks as Notes deletes: the deletion was sent, and the user is told to check the note.
        {"the database breaks as well", {.hideIdentifier = true}, true, "code=READ_FAILED phase=paste ops=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed("Plan\nabc", c.faults);
        if (c.breakDatabase) bed.accessibility->observingRefusal = AXError::cannotComplete;
        // Then its body cannot be read for a moment: the reading that checks the deletion fails.
        int unreadable = 0;
        // Deleting sets AXSelectedText, so this is the moment to arm the failure. Before it the
        // readings have to work, or the run would fail without having deleted anything.
        bed.accessibility->settingCarriedOut = [&](std::string_view attribute, const SessionValue& value) {
            if (attribute != "AXSelectedText") return value;
            unreadable = 1;
            if (c.breakDatabase)
                SQLiteDatabase(bed.session.database().string()).write([](SQLiteConnection& db) { db.execute("DROP TABLE ZICCLOUDSYNCINGOBJECT"); });
            return value;
        };
        // Exactly one reading fails. The deletion sets the counter to 1, the next reading of
        // AXValue finds it above zero and is refused, and the one after finds 0 and removes the
        // refusal. Readings before the deletion find 0 or less and pass.
        bed.accessibility->beforeRead = [&](std::string_view attribute) {
            if (attribute != "AXValue") return;
            if (unreadable-- > 0)
                bed.accessibility->bodyAnswers.insert_or_assign("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
            else
                bed.accessibility->bodyAnswers.erase("AXValue");
        };
        auto outcome = bed.insert({5_u16, 2_u16}, NativePastePlan{}, false);
        // Only the start is compared, so that advice added after the message does not matter here.
        EXPECT_TRUE(outcome.starts_with("READ_FAILED: 无法读取正文与选区。")) << outcome;
        EXPECT_TRUE(bed.log->contains(c.logged)) << outcome;
    }
}

// Positions are given by section, caret or end instead of by range. A section name may carry its
// level as leading number signs, and it must lead to a single heading, or the insertion is refused
// and the note stays as it was.
TEST(SafeInserter, WritesMarkdownAtAPositionOfTheNote) {
    constexpr auto heading = StoredStyle::heading;
    constexpr auto subheading = StoredStyle::subheading;
    // "Plan", "A" (heading), "a", "B" (subheading), "b", "A" (subheading), "z"
    const ParsedNote twoAs{"Plan\nA\na\nB\nb\nA\nz", {plainRun(5), plainRun(2, heading), plainRun(2), plainRun(2, subheading),
                                                     plainRun(2), plainRun(2, subheading), plainRun(1)}};
    const ParsedNote oneA{"Plan\nA\na\nB\nb", {plainRun(5), plainRun(2, heading), plainRun(2), plainRun(2, subheading),
                                               plainRun(1)}};
    struct Case {
        const char* name;
        ParsedNote body;
        InsertPosition position;
        std::string markdown;
        std::string outcome;
        // Left empty where the insertion is refused; the text is then compared with what it was
        // before.
        std::string shown;
        std::optional<int64_t> headingStyleAt;  // where the written section's heading stands
    };
    // In oneA the section "A" starts at 5 and reaches to the end, because "B" is a lower heading
    // and so belongs to it. In twoAs the plain title "A" fits the headings at 5 and 13, while "###
    // A" fits only the subheading at 13. A missing section is an error for "after", but "replace"
    // writes it at the end with its heading, also at 13.
    const std::vector<Case> cases = {
        {"a section replaced under its heading, its subsection with it", oneA, ReplaceSectionPosition{"## A"}, "n",
         "no failure", "Plan\nA\nn\n", 5},
        {"content that starts with the heading keeps it", oneA, ReplaceSectionPosition{"A"}, "# A\n\nn", "no failure",
         "Plan\nA\nn\n", std::nullopt},
        {"a title two headings have", twoAs, ReplaceSectionPosition{"A"}, "n", conflictText(), "", std::nullopt},
        {"the level tells them apart", twoAs, ReplaceSectionPosition{"### A"}, "n", "no failure",
         "Plan\nA\na\nB\nb\nA\nn\n", 13},
        {"a missing section written at the end", oneA, ReplaceSectionPosition{"### Z"}, "n", "no failure",
         "Plan\nA\na\nB\nb\nZ\nn\n", 13},
        {"after a section", oneA, AfterSectionPosition{"B"}, "n", "no failure", "Plan\nA\na\nB\nb\nn\n", std::nullopt},
        {"after a missing section", oneA, AfterSectionPosition{"Z"}, "n", "NOT_FOUND: 找不到唯一的小节标题。", "",
         std::nullopt},
        {"one paragraph at the caret joins its line", oneA, CaretPosition{}, "n", "no failure", "Plan\nA\nan\nB\nb",
         std::nullopt},
        {"two paragraphs at the caret go on lines of their own", oneA, CaretPosition{}, "n\n\nm", "no failure",
         "Plan\nA\na\nn\nm\nB\nb", std::nullopt},
        {"at the end", oneA, EndPosition{}, "n", "no failure", "Plan\nA\na\nB\nb\nn\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed(c.body);
        // Position 8 is just before the line feed after "a". The two caret cases depend on it: one
        // paragraph continues that line as "an", two paragraphs start below it.
        bed.session.hands().select({8_u16, 0_u16});  // after "a"
        auto before = bed.text();
        std::optional<NoteMeta> meta;
        EXPECT_EQ(bed.run(bed.inserter->insert(bed.session.noteUUID(), c.position, c.markdown, std::nullopt, false), meta),
                  c.outcome);
        EXPECT_EQ(bed.text(), c.shown.empty() ? before : c.shown);
        if (c.headingStyleAt) {
            // Checks that the line has some style, not which one.
            EXPECT_TRUE(bed.runAt(*c.headingStyleAt).styleType) << "a heading line";
        }
        if (meta) {
            EXPECT_EQ(meta->title, "Plan");
        }
    }
}

TEST(SafeInserter, AcceptsAModificationDateOffByLessThanOneAndAHalfSeconds) {
    for (auto [offset, outcome] : std::vector<std::pair<double, std::string>>{
             {1.4, "no failure"}, {-1.4, "no failure"}, {1.5, conflictText()}, {-1.5, conflictText()}}) {
        SCOPED_TRACE(offset);
        InserterBed bed("Plan\nabc");
        // Taken from the store before the insertion, both as the base of the expected date and to
        // show that the returned metadata is newer.
        auto modified = bed.actions().library().store().metaForUUID(bed.session.noteUUID()).modified;
        std::optional<NoteMeta> meta;
        EXPECT_EQ(bed.run(bed.inserter->insert(bed.session.noteUUID(), EndPosition{}, "n", modified.adding(offset), false),
                          meta),
                  outcome);
        if (meta) {
            EXPECT_GT(meta->modified, modified) << "read after the insertion";
        }
    }
}

// The state of a note comes from the store, so it has to wait until the store has caught up with
// the body. The four parts are a save that arrives, one that comes too late, a caret moved during
// the wait, and a composition that cannot be ruled out.
TEST(SafeInserter, StateWaitsForTheStoreWhileTheBodyHoldsStill) {
    {
        InserterBed bed("Plan\nabc");
        bed.type("d");
        std::optional<EditorDocumentState> state;
        EXPECT_EQ(bed.run(bed.inserter->state(bed.capture()), state), "no failure");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->text(), "Plan\nabcd") << "once Notes saved";
    }
    {
        InserterBed bed("Plan\nabc", {.saveLate = true});
        bed.type("d");
        std::optional<EditorDocumentState> state;
        auto started = bed.session.clock().monotonicNow();
        EXPECT_EQ(bed.run(bed.inserter->state(bed.capture()), state), "READ_FAILED: 笔记内容与格式尚未同步，请稍后重试。");
        // Measured on the session's clock: the wait has an end, and a save that is too late gives
        // an error instead of an old state.
        EXPECT_LT(bed.session.clock().monotonicNow() - started, Clock::seconds(4.5));
    }
    {
        InserterBed bed("Plan\nabc", {.saveLate = true});
        bed.type("d");
        auto snapshot = bed.capture();
        // Moves the caret from within a reading of the body, once the clock has passed one second,
        // so that the change falls into the wait. The snapshot was captured before and still holds
        // the old selection.
        bed.accessibility->beforeRead = [&](std::string_view attribute) {
            if (attribute == "AXValue" && bed.session.clock().monotonicNow() > Clock::TimePoint{} + Clock::seconds(1))
                bed.session.hands().select({0_u16, 0_u16});
        };
        std::optional<EditorDocumentState> state;
        EXPECT_EQ(bed.run(bed.inserter->state(snapshot), state), conflictText()) << "the user moved the caret";
    }
    {
        InserterBed bed("Plan\nabc", {.noMarkedRange = true});
        std::optional<EditorDocumentState> state;
        EXPECT_EQ(bed.run(bed.inserter->state(bed.capture()), state), conflictText()) << "it may be composing";
    }
}

// The level follows from the style, 1 for a title and 2 for a heading, and a heading's range
// includes its line feed. So "b" covers {2, 2}, while "c" ends the note and covers {4, 1}.
TEST(SafeInserter, HeadingsAreTheLinesWithAHeadingStyle) {
    InserterBed bed(ParsedNote{"a\nb\nc", {plainRun(2), plainRun(2, StoredStyle::heading), plainRun(1, StoredStyle::title)}});
    auto snapshot = bed.capture();
    // The count is taken after the capture, so that only the requests made for the headings are
    // measured.
    auto reads = bed.accessibility->parameterizedReads;
    EXPECT_EQ(snapshot.sessionHeadings(), (std::vector<EditorHeading>{{"b", 2, {2_u16, 2_u16}}, {"c", 1, {4_u16, 1_u16}}}));
    EXPECT_EQ(bed.accessibility->parameterizedReads - reads, 1) << "the styles of every line in one request";

    InserterBed empty("");
    EXPECT_TRUE(empty.capture().sessionHeadings().empty());

    // A failed reading of the styles must be an error. An empty list would look like a note
    // without headings.
    bed.accessibility->parameterizedAnswers.emplace("AXAttributedStringForRange", AXError::cannotComplete);
    EXPECT_EQ(failureOf([&] { bed.capture().sessionHeadings(); }),
              "READ_FAILED: 无法读取正文样式。请重新选择正文后再试。");
}

// A key the user types once the text is placed is theirs: what it cannot explain still fails the check.
TEST(SafeInserter, ValidationFailsWhenNotesChangedTheNoteOutsideTheInsertion) {
    struct Case {
        const char* name;
        bool changeNeighbour;
        bool typedOn;
    };
    for (const auto& c : std::vector<Case>{{"Notes changed a neighbour", true, false},
                                           {"Notes changed a neighbour, a key typed on", true, true},
                                           {"a key typed on", false, true}}) {
        SCOPED_TRACE(c.name);
        // The insertion goes in at 5, before "ab", so the text from there on is outside it and has
        // to keep its content and styles.
        InserterBed bed(ParsedNote{"Plan\nab\ncd", {plainRun(8), plainRun(2, StoredStyle::heading)}},
                        {.changeNeighbour = c.changeNeighbour});
        // The key falls between placing the text and checking it, which is when a user who goes on
        // typing would disturb the check.
        if (c.typedOn)
            bed.inserter->textPlaced = [&bed] {
                bed.session.hands().type("k");
                ++bed.typed;
            };
        auto outcome = bed.insert({5_u16, 0_u16}, InserterBed::plan("x"), true);
        if (c.typedOn) {
            // The caret is left after the block's line feed, so the "k" lands at the start of the
            // next line, before "ab".
            EXPECT_EQ(bed.text(), "Plan\nx\nkab\ncd");
        }
        if (!c.changeNeighbour) {
            EXPECT_EQ(outcome, "no failure");
            EXPECT_TRUE(bed.inserter->lastReport());
            continue;
        }
        // The typed key must not hide the other change: with or without it the outcome is the same
        // failure.
        EXPECT_TRUE(outcome.starts_with("READ_FAILED: 写入后的附件或原有格式校验失败。")) << outcome;
        EXPECT_TRUE(bed.log->contains("phase=validate")) << outcome;
        EXPECT_FALSE(bed.inserter->lastReport());
    }
}

// The cells of an inserted table are compared with the HTML that Notes gives for the note. A line
// break at the end of a cell makes no difference, while other text in a cell or an extra table
// makes the insertion fail.
TEST(SafeInserter, InsertedTablesAreCheckedAgainstTheNoteAsNotesGivesIt) {
    const std::string markdown = "- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    auto html = [](const std::string& cells) { return "<div>Plan</div><div>done</div><table>" + cells + "</table>"; };
    const std::string cells = "<tr><td>a</td><td>b</td></tr><tr><td>1</td><td>2</td></tr>";
    struct Case {
        const char* name;
        std::string notes;  // the note's HTML as Notes gives it
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"the same cells", html(cells), "no failure"},
        {"a line break after a cell's text", html("<tr><td>a<br></td><td>b</td></tr><tr><td>1</td><td>2</td></tr>"),
         "no failure"},
        {"another text in a cell", html("<tr><td>a b</td><td>b</td></tr><tr><td>1</td><td>2</td></tr>"),
         "READ_FAILED: 插入表格的位置或单元格内容不一致。"},
        {"more tables than the note stores", html(cells) + "<table>" + cells + "</table>",
         "READ_FAILED: 无法核对插入表格。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed("Plan");
        // Fixed before the insertion, which reads this answer during its check. The HTML already
        // describes the note as it will be afterwards.
        bed.originals->answer(bed.session.noteScriptID(), {"Plan", c.notes, false, false});
        auto outcome = bed.insert({4_u16, 0_u16}, InserterBed::plan(markdown), true);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
        if (c.outcome == "no failure") {
            ASSERT_TRUE(bed.inserter->lastReport());
            // The table is one attachment, and the checklist line adds none.
            EXPECT_EQ(bed.inserter->lastReport()->attachmentCountAfter,
                      bed.inserter->lastReport()->attachmentCountBefore + 1);
        }
    }
}

TEST(SafeInserter, TablesAndPicturesLandOnLinesOfTheirOwnAsNotesStoresThem) {
    ScratchFolder folder("inserter");
    auto png = RGBAImage{1, 1, {255, 0, 0, 255}}.encodePNG();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a plan refers to it. Binary mode keeps the image's bytes as they are.
    std::ofstream(folder.path() / "dot.png", std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    const std::string picture = "![dot](" + (folder.path() / "dot.png").string() + ")";
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |";
    struct Case {
        const char* name;
        std::string markdown;
        std::string shown;
    };
    // A picture or a table takes one U+FFFC and a line feed. The blank line that separates them in
    // the Markdown does not become an empty line in the note.
    const std::vector<Case> cases = {
        {"a picture alone", picture, "Plan\n\uFFFC\n"},
        {"a table, then a picture", table + "\n\n" + picture, "Plan\n\uFFFC\n\uFFFC\n"},
        {"a picture, then a table", picture + "\n\n" + table, "Plan\n\uFFFC\n\uFFFC\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InserterBed bed("Plan\n");  // no line feed to add before the content
        bed.originalsAsStored();
        EXPECT_EQ(bed.insert({5_u16, 0_u16}, InserterBed::plan(c.markdown), true), "no failure");
        EXPECT_EQ(bed.text(), c.shown);
        EXPECT_EQ(bed.failureLines().size(), 0u);
    }
}

// By the time the metadata is read for the last time, the text is written and checked. Reporting a
// failure then could lead the caller to insert it again, so the run succeeds with the metadata it
// already had.
TEST(SafeInserter, AVerifiedInsertionStandsWhenTheLastReadOfItsMetadataFails) {
    InserterBed bed("Plan");
    bed.originals->answer(bed.session.noteScriptID(), {"Plan", "<div>Plan</div><table><tr><td>a</td></tr></table>", false, false});
    auto database = bed.session.database();
    auto uuid = bed.session.noteUUID();
    // The note's identifier changes in the database once the tables have been read: it is gone for the
    // store.
    bed.originals->whileAnswering = [&] {
        // The first reading leaves the database alone, so the run gets as far as the table check
        // with a note the store can find. Later calls are harmless: once the identifier has
        // changed, the update matches no row.
        if (bed.originals->reads() < 2) return;
        SQLiteDatabase(database.string()).write([&](SQLiteConnection& db) {
            db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZIDENTIFIER = 'gone' WHERE ZIDENTIFIER = ?", {uuid});
        });
    };
    std::optional<NoteMeta> meta;
    EXPECT_EQ(bed.run(bed.inserter->insert(uuid, EndPosition{}, "| a |\n|---|", std::nullopt, false), meta), "no failure");
    EXPECT_EQ(bed.text(), "Plan\n\uFFFC\n");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->ref.uuid, uuid) << "the metadata read before";
    EXPECT_TRUE(bed.inserter->lastReport());
    EXPECT_EQ(bed.failureLines().size(), 0u);
}
