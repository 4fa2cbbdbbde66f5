// The safe inserter after its paste: read-back, formats, native inserts, and the failure path with its
// automatic undo, each surprised through a switch of the session's Notes.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "Platform/PNGImage.h"
#include "Tests/EditorKit/InserterFaultBed.h"

namespace velloran {
namespace {

constexpr std::string_view undoneSuffix = " 本次插入已撤销。";
constexpr std::string_view notUndoneSuffix = " 未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。";

SessionTestbed::Options noteWith(NotesFaults faults) {
    return {.body = {"ab\ncd", {ParsedRun{.length = 5}}}, .faults = faults};
}

// "xy" pasted at the end of the first line, which then becomes a heading, and a picture after it.
NativePastePlan headingAndPicture() {
    auto plan = pastePlan("xy", "xy");
    plan.formats = {{{0_u16, 2_u16}, "heading"}};
    auto png = RGBAImage{1, 1, {255, 0, 0, 255}}.encodePNG();
    plan.insertions = {{2, PasteInsertion::Image{InlineImage{{png.begin(), png.end()}, "public.png", "png"}}}};
    return plan;
}

bool endsWith(const std::string& text, std::string_view end) { return text.ends_with(end); }

TEST(SafeInserterReadBack, PutsBackTrailingSpacesNotesDroppedOnlyWhileKeysAreCounted) {
    for (bool monitoring : {true, false}) {
        SCOPED_TRACE(monitoring ? "monitoring" : "not monitoring");
        InserterFaultBed bed(noteWith({.dropTrailingSpaces = true}));
        bed.inputMonitoring = monitoring;
        // Monospaced text keeps its spaces through the HTML reader; Notes drops them all the same.
        auto outcome = bed.insert({2_u16, 0_u16}, pastePlan("xy  ", "<tt>xy  </tt>"));
        if (monitoring) {
            EXPECT_EQ(outcome, "no failure");
            EXPECT_EQ(bed.shown(), "abxy  \ncd");
            ASSERT_TRUE(bed.inserter->lastReport());
            EXPECT_EQ(bed.inserter->lastReport()->undoOperations, 2);
            continue;
        }
        // What Notes shows is no text the run produced knowingly: nothing is undone.
        EXPECT_EQ(outcome, "READ_FAILED: 插入内容未按预期上屏。" + std::string(notUndoneSuffix));
        EXPECT_EQ(bed.failureLines(), std::vector<std::string>{"插入失败 code=READ_FAILED phase=readback ops=1 message=插入内容未按预期上屏。"});
        EXPECT_EQ(bed.undoKeys(), 0);
        EXPECT_FALSE(bed.inserter->lastReport());
    }
}

TEST(SafeInserterReadBack, StopsPuttingBackSpacesThatNotesKeepsDroppingAtTheDeadline) {
    InserterFaultBed bed(noteWith({.dropTrailingSpaces = true}));
    auto& notes = bed.session.core().notes();
    // Notes takes the spaces put back, and drops them again before the inserter looks once more; each
    // round with Notes takes a moment. (Without a bound the test would end when Notes tires of it.)
    int drops = 0;
    bed.onSerialRead = [&] {
        if (drops == 1000 || bed.shown() != "abxy  \ncd") return;
        ++drops;
        notes.select({4_u16, 2_u16});
        notes.replaceSelection(u"");
        bed.session.clock().advance(std::chrono::milliseconds(20));
    };
    auto started = bed.session.clock().monotonicNow();
    auto outcome = bed.insert({2_u16, 0_u16}, pastePlan("xy  ", "<tt>xy  </tt>"));
    EXPECT_TRUE(outcome.starts_with("READ_FAILED: 插入内容未按预期上屏。")) << outcome;
    EXPECT_TRUE(endsWith(outcome, notUndoneSuffix)) << outcome;
    // The deadline of a 4-unit insertion is 1.004 s; the run ends soon after, not at the test's limit.
    EXPECT_LT(bed.session.clock().monotonicNow() - started, Clock::seconds(10));
    EXPECT_LT(drops, 1000);
    auto lines = bed.failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("插入失败 code=READ_FAILED phase=readback ops=")) << lines[0];
}

// The paste was pressed as Notes went behind another application: Notes shows it there all the same. The
// run reads it back once Notes is in front again, and fails only when the user stays away.
TEST(SafeInserterReadBack, WaitsForNotesBackInFrontOnceThePasteWasPressed) {
    for (bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "back after 5 s" : "away for good");
        InserterFaultBed bed(noteWith({.delayPaste = true}));
        std::optional<Clock::TimePoint> left;
        bed.workspace->frontmost = [&](std::optional<RunningApplication> front) {
            bool away = left && (!comesBack || bed.session.clock().monotonicNow() - *left < std::chrono::seconds(5));
            return away ? std::nullopt : front;
        };
        auto outcome = bed.insert({2_u16, 0_u16}, pastePlan("xy", "xy"), false, nullptr, [&] {
            if (!left) left = bed.session.clock().monotonicNow();
            // Minutes pass within the test's bound of steps.
            bed.session.advance(0.05);
        });
        if (comesBack) {
            EXPECT_EQ(outcome, "no failure");
            EXPECT_EQ(bed.shown(), "abxy\ncd");
            EXPECT_TRUE(bed.failureLines().empty());
            continue;
        }
        // The paste was pressed and counts; with Notes away nothing can be undone.
        EXPECT_EQ(outcome, "PERMISSION_AX: 请让备忘录位于前台并点击正文编辑区。" + std::string(notUndoneSuffix));
        EXPECT_EQ(bed.failureLines(),
                  std::vector<std::string>{"插入失败 code=PERMISSION_AX phase=readback ops=1 message=请让备忘录位于前台并点击正文编辑区。"});
        EXPECT_EQ(bed.undoKeys(), 0);
    }
}

TEST(SafeInserterFormats, PressesOnlyWhatTheParagraphLacks) {
    struct Case {
        std::string name;
        std::string html;
        PasteFormat format;
        int64_t operations;
        ParsedRun look;
    };
    const std::vector<Case> cases = {
        {"a heading already in place is not pressed", "<h2>x</h2>", {{0_u16, 1_u16}, "heading"}, 1,
         {.styleType = StoredStyle::heading}},
        {"a bulleted line becomes a body line, then a checklist item", "<ul><li>x</li></ul>", {{0_u16, 1_u16}, "checklist"}, 3,
         {.styleType = StoredStyle::checklist, .checklistDone = 0}},
        {"a checklist item ticked and indented, each after a fresh reading", "<p>x</p>",
         {{0_u16, 1_u16}, "checklist", true, 2}, 5, {.styleType = StoredStyle::checklist, .indent = 2, .checklistDone = 1}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        InserterFaultBed bed(noteWith({}));
        auto plan = pastePlan("x\n", each.html);
        plan.formats = {each.format};
        EXPECT_EQ(bed.insert({5_u16, 0_u16}, plan, true), "no failure");
        EXPECT_EQ(bed.shown(), "ab\ncd\nx\n");
        ASSERT_TRUE(bed.inserter->lastReport());
        EXPECT_EQ(bed.inserter->lastReport()->undoOperations, each.operations);
        auto run = bed.runAt(6);
        EXPECT_EQ(run.styleType, each.look.styleType);
        EXPECT_EQ(run.indent, each.look.indent);
        EXPECT_EQ(run.checklistDone.value_or(0), each.look.checklistDone.value_or(0));
    }
}

// A failure in each phase after the paste, through one switch of Notes each: what is logged, how many
// ⌘Z go to Notes, and what the caller is told.
TEST(SafeInserterFailure, EachPhaseLogsItsFailureAndTakesTheRunBack) {
    struct Case {
        std::string name;
        NotesFaults faults;
        bool refuseMenuAfterPaste;
        std::string error;
        std::string line;
        int64_t undoKeys;
    };
    const std::vector<Case> cases = {
        {"a format command refused", {}, true, "WRITE_FAILED: 备忘录格式命令没有执行。",
         "插入失败 code=WRITE_FAILED phase=format ops=1 message=备忘录格式命令没有执行。", 1},
        {"a picture Notes never shows", {.neverShowImage = true}, false, "READ_FAILED: 图片没有按预期插入。",
         "插入失败 code=READ_FAILED phase=native-insert ops=3 message=图片没有按预期插入。", 2},
        {"the same with Notes grouping the run's edits into one undo", {.neverShowImage = true, .groupUndo = true}, false,
         "READ_FAILED: 图片没有按预期插入。", "插入失败 code=READ_FAILED phase=native-insert ops=3 message=图片没有按预期插入。", 1},
        {"a save later than the inserter waits", {.saveLate = true}, false, "READ_FAILED: 笔记内容与格式尚未同步，请稍后重试。",
         "插入失败 code=READ_FAILED phase=validate ops=3 message=笔记内容与格式尚未同步，请稍后重试。", 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        InserterFaultBed bed(noteWith(each.faults));
        if (each.refuseMenuAfterPaste)
            bed.onSerialRead = [&] {
                if (bed.shown() != "ab\ncd") bed.session.core().notes().setFaults({.refuseMenuPress = true});
            };
        auto outcome = bed.insert({2_u16, 0_u16}, headingAndPicture());
        EXPECT_EQ(outcome, each.error + std::string(undoneSuffix));
        EXPECT_EQ(bed.failureLines(), std::vector<std::string>{each.line});
        EXPECT_EQ(bed.undoKeys(), each.undoKeys);
        EXPECT_EQ(bed.shown(), "ab\ncd");
        EXPECT_FALSE(bed.inserter->lastReport());
        EXPECT_FALSE(bed.runtime->panels().isVisible());
    }
}

TEST(SafeInserterFailure, NeverTakesBackMoreThanTheRunWhenTheStartingTextIsBack) {
    // Notes groups the run's edits into one undo that leaves the heading in place: the text is back after
    // one ⌘Z while the stored note still differs. A further ⌘Z would take back the user's "e".
    InserterFaultBed bed(noteWith({.neverShowImage = true, .groupUndo = true, .undoKeepsStyles = true}));
    bed.session.hands().select({5_u16, 0_u16});
    bed.session.hands().type("e");
    bed.session.advance(1);
    auto outcome = bed.insert({2_u16, 0_u16}, headingAndPicture());
    EXPECT_EQ(outcome, "READ_FAILED: 图片没有按预期插入。" + std::string(notUndoneSuffix));
    EXPECT_EQ(bed.undoKeys(), 1);
    EXPECT_EQ(bed.shown(), "ab\ncde");
}

TEST(SafeInserterFailure, AnUndoStepThatFailsStillReportsTheFailureAndTheDoubt) {
    InserterFaultBed bed(noteWith({.neverShowImage = true}));
    bool away = false;
    bed.posting->afterKey = [&](const PostedKey&) { away = true; };
    bed.workspace->frontmost = [&](std::optional<RunningApplication> front) { return away ? std::nullopt : front; };
    auto outcome = bed.insert({2_u16, 0_u16}, headingAndPicture());
    EXPECT_EQ(outcome, "READ_FAILED: 图片没有按预期插入。" + std::string(notUndoneSuffix));
    EXPECT_EQ(bed.undoKeys(), 1);
    EXPECT_EQ(bed.failureLines(),
              std::vector<std::string>{"插入失败 code=READ_FAILED phase=native-insert ops=3 message=图片没有按预期插入。"});
}

TEST(SafeInserterFailure, ABodyThatCannotBeReadAtTheUndoGateStillEndsTheRun) {
    InserterFaultBed bed(noteWith({}));
    bool unreadable = false;
    bed.onSerialRead = [&] {
        if (bed.shown() != "ab\ncd") bed.session.core().notes().setFaults({.refuseMenuPress = true});
        // Asked right before the gate reads the body.
        if (!bed.failureLines().empty()) unreadable = true;
    };
    bed.accessibility->beforeRead = [&](std::string_view) {
        if (!unreadable) return;
        unreadable = false;
        throw std::runtime_error("the session went away");
    };
    auto outcome = bed.insert({2_u16, 0_u16}, headingAndPicture());
    EXPECT_EQ(outcome, "WRITE_FAILED: 备忘录格式命令没有执行。" + std::string(notUndoneSuffix));
    EXPECT_EQ(bed.undoKeys(), 0);
    EXPECT_FALSE(bed.runtime->panels().isVisible());
    EXPECT_FALSE(bed.actions().writeInputGuard) << "no later write is refused by this run's guard";
}

TEST(SafeInserterFailure, ATimedOutRunIsTakenBackUnlessTheUserTyped) {
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "not typed");
        InserterFaultBed bed(noteWith({}));
        // The run before succeeded; a failed run leaves no report all the same.
        ASSERT_EQ(bed.insert({0_u16, 0_u16}, pastePlan("z", "z")), "no failure");
        ASSERT_TRUE(bed.inserter->lastReport());
        bed.session.hands().select({1_u16, 0_u16});
        bed.session.hands().key(USKeyboard::deleteBackward);
        bed.session.advance(1);
        // The caller gives up while the run waits for Notes to save; the user may type a key just before.
        auto stop = std::make_shared<InsertStop>();
        bool done = false;
        auto outcome = bed.insert({2_u16, 0_u16}, pastePlan("xy", "xy"), false, stop, [&] {
            if (done || bed.shown() != "abxy\ncd") return;
            done = true;
            if (typed) bed.session.hands().type("q");
            stop->stop(InsertStop::Reason::timedOut);
        });
        EXPECT_FALSE(bed.inserter->lastReport());
        if (typed) {
            EXPECT_TRUE(endsWith(outcome, notUndoneSuffix)) << outcome;
            EXPECT_EQ(bed.undoKeys(), 0);
            EXPECT_NE(bed.shown().find('q'), std::string::npos);
        } else {
            EXPECT_EQ(outcome, "WRITE_FAILED: 写入已超时，请检查当前笔记。" + std::string(undoneSuffix));
            EXPECT_EQ(bed.undoKeys(), 1);
            EXPECT_EQ(bed.shown(), "ab\ncd");
        }
    }
}

// The edit is stopped during its formats, as the editor is paused, and with the permission to post keys
// gone no ⌘Z takes it back: its text stays, and the caret goes where the finished edit would have put it,
// for the keys held for it and those typed next, not where a format left it inside the text.
TEST(SafeInserterFailure, ARunStoppedDuringItsFormatsLeavesTheCaretWhereItsTextPutsIt) {
    InserterFaultBed bed(noteWith({}));
    auto plan = pastePlan("xyz", "xyz");
    plan.formats = {{{0_u16, 3_u16}, "heading"}};
    plan.cursorUTF16 = 1;
    auto stop = std::make_shared<InsertStop>();
    std::optional<NotePlace> keysGoTo;
    bed.inserter->keysGo = [&](const NotePlace& place) { keysGoTo = place; };
    bed.onSerialRead = [&] {
        if (bed.shown() == "ab\ncd" || stop->reason()) return;
        bed.session.hands().revoke({"post"});
        stop->stop(InsertStop::Reason::stopped);
    };
    auto outcome = bed.insert({2_u16, 0_u16}, plan, false, stop);
    EXPECT_EQ(outcome, "WRITE_FAILED: 写入已停止，请检查当前笔记。" + std::string(notUndoneSuffix));
    ASSERT_EQ(bed.failureLines().size(), 1u);
    EXPECT_TRUE(bed.failureLines()[0].starts_with("插入失败 code=WRITE_FAILED phase=format")) << bed.failureLines()[0];
    EXPECT_EQ(bed.undoKeys(), 0);
    EXPECT_EQ(bed.shown(), "abxyz\ncd");
    const UTF16Range planned{3_u16, 0_u16};
    EXPECT_EQ(bed.session.observe().selection, planned);
    ASSERT_TRUE(keysGoTo);
    EXPECT_EQ(keysGoTo->selection, planned);
}

}  // namespace
}  // namespace velloran

namespace velloran {
namespace {

// The edit is given up (its hold of the user's keys outlasted its limit, or the user pressed ⌘Z) while
// it waits for a picture that never shows: it takes back what it wrote, at once rather than at the wait's
// end. Once its text is placed, nothing is left to take back.
TEST(SafeInserterFailure, ARunTakenBackByItsEditStopsAtOnceAndUndoesWhatItWrote) {
    InserterFaultBed bed(noteWith({.neverShowImage = true}));
    EXPECT_FALSE(bed.inserter->takeBack(InsertStop::Reason::abandoned)) << "no run";
    bool asked = false;
    auto outcome = bed.insert({2_u16, 0_u16}, headingAndPicture(), false, nullptr, [&] {
        if (asked || bed.shown() == "ab\ncd") return;
        asked = true;
        EXPECT_TRUE(bed.inserter->takeBack(InsertStop::Reason::undoKey));
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(outcome, "WRITE_FAILED: 按下了 ⌘Z，写入已停止。" + std::string(undoneSuffix));
    EXPECT_EQ(bed.undoKeys(), 2) << "the paste and the heading";
    EXPECT_EQ(bed.shown(), "ab\ncd");
    ASSERT_EQ(bed.failureLines().size(), 1u);
    EXPECT_TRUE(bed.failureLines()[0].starts_with("插入失败 code=WRITE_FAILED phase=native-insert"))
        << "not at the picture's deadline: " << bed.failureLines()[0];

    bool placed = false;
    bed.inserter->textPlaced = [&] {
        placed = true;
        EXPECT_FALSE(bed.inserter->takeBack(InsertStop::Reason::abandoned));
    };
    EXPECT_EQ(bed.insert({2_u16, 0_u16}, pastePlan("xy", "xy")), "no failure");
    EXPECT_TRUE(placed);
    EXPECT_EQ(bed.shown(), "abxy\ncd");
}

}  // namespace
}  // namespace velloran
