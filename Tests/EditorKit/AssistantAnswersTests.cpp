// The assistant's last answer taken into use: where it is written in the anchor note, how long the
// write waits for the note to be focused again, a new note, and a copy.
#include <gtest/gtest.h>

#include "NotesSim/Session/SessionCore.h"
#include "Platform/Pasteboard.h"
#include "Tests/EditorKit/AssistantBed.h"

using namespace velloran;

namespace {

// The bed with an answer in hand and "Plan\n今天天气很好。\n尾" open, as a question about it left them.
struct AnsweredBed : AssistantBed {
    explicit AnsweredBed(std::string answer) {
        backend->next = {{answerText(std::move(answer))}};
        ask("改一下");
    }
    // Applies and runs the write until the runtime is free again.
    void apply(AssistantApply apply) {
        runtime->assistant().applyAssistant(apply);
        EXPECT_TRUE(session.advanceUntil([&] { return !runtime->insertionBusy(); }, 8, 0.02)) << "the write never ended";
    }
};

}  // namespace

TEST(AssistantAnswers, AnInsertFollowsTheSelectionAndAReplaceTakesItsPlace) {
    struct Case {
        AssistantApply apply;
        std::string answer;
        std::string body;  // the note's text up to its last line
        std::string status;
        bool boldRain = false;  // 下雨, at 7, written bold
    };
    const std::vector<Case> cases = {
        {AssistantApply::insert, "明天下雨。", "Plan\n今天天气很好。\n明天下雨。\n", "已插入。"},
        {AssistantApply::replace, "明天下雨。", "Plan\n明天下雨。\n", "已替换。"},
        {AssistantApply::replace, "明天**下雨**。", "Plan\n明天下雨。\n", "已替换。", true},
    };
    for (const auto& c : cases) {
        AnsweredBed bed(c.answer);
        // The user was in another application: the focus goes back to Notes first.
        bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        bed.session.settle();
        bed.apply(c.apply);
        // How the line after an inserted block ends is the inserter's business.
        EXPECT_TRUE(bed.text().starts_with(c.body) && bed.text().ends_with("\n尾")) << bed.text();
        EXPECT_EQ(bed.view->statusText, c.status) << c.answer;
        EXPECT_EQ(hasBoldWeight(bed.runAt(7)), c.boldRain) << c.answer;
        EXPECT_EQ(bed.view->keyReleases, 1);
        EXPECT_FALSE(bed.runtime->isProcessing());
    }
}

// An answer of minutes' writing is not written at the first press: the press says how long it is, and
// the next one writes it.
TEST(AssistantAnswers, ALargeAnswerIsWrittenOnlyAtTheSecondPressAfterItsSizeIsTold) {
    const std::string line = std::string(99, 'a') + "\n";
    std::string answer;
    while (answer.size() <= AssistantRuntime::assistantLargeAnswer) answer += line;
    AnsweredBed bed(answer);
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    bed.session.settle();
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.view->statusText, "回答有 100099 个字符，写入「Plan」要几分钟，笔记也会变得很长。确定要写入，请再点一次。");
    EXPECT_EQ(bed.text(), "Plan\n今天天气很好。\n尾");

    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    EXPECT_TRUE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.view->statusText, AssistantRuntime::assistantWriting);
}

// The yes to the size question is one for the note it named: pressed in another note, the question is
// asked again, naming that note, and nothing is written there; the question does not stay beside the
// other note's chips.
TEST(AssistantAnswers, ALargeAnswersConfirmationHoldsForTheNoteItWasAskedFor) {
    const std::string line = std::string(99, 'a') + "\n";
    std::string answer;
    while (answer.size() <= AssistantRuntime::assistantLargeAnswer) answer += line;
    AssistantBed bed({ParsedNote{"别的\n正文", {}}});
    bed.backend->next = {{answerText(answer)}};
    bed.ask("改一下");
    bed.start();
    bed.view->shown = true;  // the anchor follows the note in front
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    EXPECT_EQ(bed.view->statusText, "回答有 100099 个字符，写入「Plan」要几分钟，笔记也会变得很长。确定要写入，请再点一次。");

    const auto other = bed.session.otherUUIDs().at(0);
    bed.session.hands().openNote(other);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.state().anchor->uuid == other && bed.state().anchor->title == "别的"; }, 2, 0.05));
    EXPECT_EQ(bed.view->statusText, "");
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    bed.session.settle();
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.view->statusText, "回答有 100099 个字符，写入「别的」要几分钟，笔记也会变得很长。确定要写入，请再点一次。");
    EXPECT_EQ(bed.session.observe().body.text, "别的\n正文");
}

// What came of a write stands with its note: beside another note's chips it names the note it was about,
// and back at that note it reads as before.
TEST(AssistantAnswers, AWritesOutcomeNamesItsNoteBesideAnotherNotesChips) {
    AssistantBed bed({ParsedNote{"别的\n正文", {}}});
    bed.backend->next = {{answerText("明天下雨。")}};
    bed.ask("改一下");
    bed.start();
    bed.view->shown = true;
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 8, 0.02));
    EXPECT_EQ(bed.view->statusText, "已插入。");

    const auto other = bed.session.otherUUIDs().at(0);
    bed.session.hands().openNote(other);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.state().anchor->uuid == other; }, 2, 0.05));
    EXPECT_EQ(bed.view->statusText, "「Plan」：已插入。");
    bed.session.hands().openNote(bed.session.noteUUID());
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.state().anchor->uuid == bed.session.noteUUID(); }, 2, 0.05));
    EXPECT_EQ(bed.view->statusText, "已插入。");

    // Once something else was said, a move says nothing of the write.
    bed.view->statusText = "已复制。";
    bed.session.hands().openNote(other);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.state().anchor->uuid == other; }, 2, 0.05));
    EXPECT_EQ(bed.view->statusText, "已复制。");
}

TEST(AssistantAnswers, AReplaceWithNothingSelectedUsesTheRememberedSelectionOnlyWhileItStillStands) {
    AnsweredBed bed("明天下雨。");
    bed.session.hands().select({0_u16, 0_u16});
    bed.session.hands().type("x");
    bed.session.settle();
    bed.apply(AssistantApply::replace);
    EXPECT_EQ(bed.view->statusText, "请先在笔记里选中要替换的文字。");
    EXPECT_EQ(bed.text(), "xPlan\n今天天气很好。\n尾");

    // A remembered range beyond the end of the text is refused the same way.
    bed.state().anchor->selectionRange = {40_u16, 3_u16};
    bed.view->statusText.clear();
    bed.apply(AssistantApply::replace);
    EXPECT_EQ(bed.view->statusText, "请先在笔记里选中要替换的文字。");

    // The remembered text, one place further on, where it stands now.
    bed.state().anchor->selectionRange = {6_u16, 7_u16};
    bed.apply(AssistantApply::replace);
    EXPECT_EQ(bed.text(), "xPlan\n明天下雨。\n尾");
}

TEST(AssistantAnswers, AWriteWaitsTwoSecondsForTheAnchorNoteAndKeepsOthersOut) {
    AssistantBed bed({ParsedNote{"别的\n正文", {}}});
    bed.backend->next = {{answerText("明天下雨。")}};
    bed.ask("改一下");
    bed.session.hands().openNote(bed.session.otherUUIDs().at(0));
    bed.session.settle();

    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    EXPECT_EQ(bed.view->statusText, AssistantRuntime::assistantWriting) << "said at the press";
    bed.session.settle();
    bed.session.advance(1.9);
    EXPECT_TRUE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.view->statusText, AssistantRuntime::assistantWriting) << "a second press now is told why it does nothing";
    EXPECT_TRUE(bed.runtime->isProcessing());
    bed.view->statusText = "仍在等";
    bed.runtime->assistant().applyAssistant(AssistantApply::replace);  // a second press while the first waits
    bed.session.settle();
    EXPECT_EQ(bed.view->statusText, "仍在等");

    bed.session.advance(0.15);
    EXPECT_EQ(bed.view->statusText, "请回到「Plan」并点一下正文，再写回。");
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_FALSE(bed.runtime->isProcessing());
    EXPECT_EQ(bed.session.observe().body.text, "别的\n正文") << "nothing written into the note in front";
}

// The user opens another note while the answer is being written: the status says the write stopped
// because they left, not that someone modified the note.
TEST(AssistantAnswers, LeavingTheAnchorNoteDuringTheWriteIsToldAsLeaving) {
    AssistantBed bed({ParsedNote{"别的\n正文", {}}});
    bed.backend->next = {{answerText("明天下雨。")}};
    bed.ask("改一下");
    // Once "正在写入" stands at the anchor note, before anything is pasted.
    bool left = false;
    bed.accessibility->beforeRead = [&](std::string_view attribute) {
        const auto& panels = bed.runtime->panels();
        if (left || attribute != "AXValue" || !panels.isVisible() || panels.message() != SafeInserter::writingKeysWaitMessage) return;
        left = true;
        bed.session.hands().openNote(bed.session.otherUUIDs().at(0));
    };
    bed.runtime->assistant().applyAssistant(AssistantApply::insert);
    for (int step = 0; step < 400 && bed.runtime->insertionBusy(); ++step) bed.session.advance(0.02);
    ASSERT_TRUE(left);
    EXPECT_EQ(bed.view->statusText, "写入前已离开，回答没有写入。");
    EXPECT_EQ(bed.session.observe().body.text, "别的\n正文");
    EXPECT_EQ(bed.actions().library().store().editorDocumentState(bed.session.noteUUID()).text(), "Plan\n今天天气很好。\n尾");
}

TEST(AssistantAnswers, ANewNoteIsMadeBesideTheAnchorAndOpened) {
    AnsweredBed bed("  新的内容\n");
    bed.runtime->assistant().applyAssistant(AssistantApply::newNote);
    bed.session.settle();
    EXPECT_EQ(bed.backend->created(),
              (std::vector<std::pair<std::string, std::string>>{{"新的内容", bed.session.noteUUID()}}));
    EXPECT_EQ(bed.view->statusText, "已新建笔记。");
    EXPECT_EQ(bed.settings->recentNotes().at(0), "NEW-NOTE") << "opened in Notes as a recent note";

    bed.backend->createFailure = "备忘录没有回应。";
    bed.state().anchor.reset();
    bed.runtime->assistant().applyAssistant(AssistantApply::newNote);
    bed.session.settle();
    EXPECT_EQ(bed.backend->created().at(1).second, "-") << "no anchor: no note to stand beside";
    EXPECT_EQ(bed.view->statusText, "备忘录没有回应。");
}

TEST(AssistantAnswers, ACopyTakesTheTrimmedAnswerAndABlankAnswerDoesNothing) {
    AnsweredBed bed("\n 好的 \n");
    bed.apply(AssistantApply::copy);
    EXPECT_EQ(Pasteboard(bed.desktop.pasteboards).string(), "好的");
    EXPECT_EQ(bed.view->statusText, "已复制。");

    bed.state().lastAnswer = " \n\t";
    bed.view->statusText.clear();
    for (auto apply : {AssistantApply::insert, AssistantApply::replace, AssistantApply::newNote, AssistantApply::copy})
        bed.apply(apply);
    bed.session.settle();
    EXPECT_EQ(bed.view->statusText, "");
    EXPECT_EQ(bed.backend->created().size(), 0u);
    EXPECT_EQ(bed.text(), "Plan\n今天天气很好。\n尾");
}
