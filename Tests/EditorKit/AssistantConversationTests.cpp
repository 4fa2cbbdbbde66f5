// The assistant's conversation: what a question carries, how its answer ends, and stored conversations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "Tests/EditorKit/AssistantBed.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

// Ends on a question without an answer, so a load has to look past the last turn to find the
// latest answer.
const std::vector<AssistantTurn> storedConversation = {
    {"user", "上周做了什么？"}, {"assistant", "写了周报。"}, {"user", "还有呢？"}};

// Long jobs (a publish, a model test) holding workers of the editor's shared pool until the test ends.
class BusyWorkers {
public:
    // Returns once `count` jobs are running, so that many workers are taken before the test goes
    // on. A job copies `release_` rather than pointing at this object, and repeats `wait` until it
    // returns true, so a wait that gives up does not free the worker early.
    BusyWorkers(TaskRuntime& tasks, int count) {
        for (int i = 0; i < count; ++i) {
            auto started = std::make_shared<Gate>();
            tasks.pool().submit([started, release = release_] {
                started->open();
                while (!release->wait()) {
                }
            });
            // Waiting here proves that the job has a worker. Without it the job could still be
            // queued while the test believes the worker is busy.
            EXPECT_TRUE(started->wait());
        }
    }
    // Opens the gate without waiting for the jobs, which hold their own reference to it. Declare a
    // `BusyWorkers` after the bed, as the tests do: it is then destroyed first, and the workers
    // are let go before the bed and its pool come down.
    ~BusyWorkers() { release_->open(); }
    // A copy would share the same gate, and the first of the two to be destroyed would free the
    // workers under the other.
    BusyWorkers(const BusyWorkers&) = delete;
    BusyWorkers& operator=(const BusyWorkers&) = delete;

private:
    std::shared_ptr<Gate> release_ = std::make_shared<Gate>();
};

}  // namespace

TEST(AssistantConversation, AQuestionCarriesTheContextChosenWhenItIsSent) {
    AssistantBed bed;
    bed.state().anchor->selection = "";  // nothing selected: still sent, as empty
    // Out of order on purpose: the ids must go out as they were chosen, M-2 before M-1, and
    // without their titles.
    bed.state().mentions = {{"M-2", "乙"}, {"M-1", "甲"}};
    bed.state().includeNote = false;
    bed.ask("总结一下");
    auto first = bed.backend->asks().at(0);
    EXPECT_EQ(first.conversation, bed.state().conversation);
    EXPECT_EQ(first.noteUUID, bed.session.noteUUID());
    // An empty string and no value mean different things here: an anchor with nothing selected
    // gives "", and no anchor at all gives nullopt, as the second question checks.
    EXPECT_EQ(first.selection, std::optional<std::string>(""));
    EXPECT_FALSE(first.includeNote);
    EXPECT_EQ(first.mentions, (std::vector<std::string>{"M-2", "M-1"}));
    EXPECT_EQ(first.skill, std::nullopt);

    // Without an anchor nothing of a note goes, but the switch does.
    bed.state().anchor.reset();
    bed.state().includeNote = true;
    bed.backend->next = {{answerText("好")}};
    bed.ask("短一点");
    auto second = bed.backend->asks().at(1);
    EXPECT_EQ(second.noteUUID, std::nullopt);
    EXPECT_EQ(second.selection, std::nullopt);
    EXPECT_TRUE(second.includeNote);
    // An answer that finishes without text still becomes a turn, with an empty assistant text. A
    // stop or a failure before any text leaves no turn, as later tests show.
    EXPECT_EQ(second.history, (std::vector<AssistantTurn>{{"user", "总结一下"}, {"assistant", ""}}));
    EXPECT_EQ(bed.view->transcript, "你：总结一下\n\n你：短一点\n好\n");
}

// A skill works on the selection, with or without a question that says more of how.
TEST(AssistantConversation, ASkillWorksOnTheSelectionAndWithoutOneSaysSo) {
    AssistantBed bed;
    bed.state().skill = "润色";
    struct Case {
        const char* selection;  // none: no anchor
        bool included;
    };
    // Four ways to have nothing to work on: an empty selection, one of blanks and the U+FFFC
    // object placeholder, real text with its switch off, and no anchor. The case without an anchor
    // has to come last, because it resets the anchor that the others write their selection into.
    const std::vector<Case> nothing = {{"", true}, {" \n\uFFFC\t", true}, {"一段话", false}, {nullptr, true}};
    for (const auto& c : nothing) {
        // Typing a question does not make up for the missing selection: both forms are refused
        // before anything reaches the back end or the transcript.
        for (std::string question : {"", "短一点"}) {
            if (c.selection)
                bed.state().anchor->selection = c.selection;
            else
                bed.state().anchor.reset();
            bed.state().includeSelection = c.included;
            bed.runtime->assistant().sendAssistant(question);
            bed.session.settle();
            EXPECT_EQ(bed.view->statusText, "没有选中文字。请先在笔记里选中要处理的文字。")
                << (c.selection ? c.selection : "none") << " " << question;
            EXPECT_TRUE(bed.backend->asks().empty());
            EXPECT_EQ(bed.view->transcript, "");
        }
    }

    // The last case above removed the anchor, so a whole new one is needed before a selection can
    // be sent.
    bed.state().anchor = AssistantAnchor{bed.session.noteUUID(), "Plan", "一段话", UTF16Range{5_u16, 7_u16}, SessionRect{}};
    bed.state().includeSelection = true;
    bed.backend->next = {{answerText("一段更好的话")}};
    bed.ask("");
    ASSERT_EQ(bed.backend->asks().size(), 1u);
    EXPECT_EQ(bed.backend->asks().at(0).selection, "一段话");
    // With no question typed, the transcript shows the skill's name in its place, while the
    // history below keeps the question as it was, empty.
    EXPECT_EQ(bed.view->transcript, "你：#润色\n一段更好的话\n");
    EXPECT_EQ(bed.state().history.at(0), (AssistantTurn{"user", ""}));

    bed.backend->next = {{answerText("更短的话")}};
    bed.ask("短一点");
    ASSERT_EQ(bed.backend->asks().size(), 2u);
    EXPECT_EQ(bed.backend->asks().at(1).skill, "润色");
    EXPECT_EQ(bed.backend->asks().at(1).selection, "一段话");
    EXPECT_EQ(bed.state().skill, "润色") << "the skill stays chosen";
}

TEST(AssistantConversation, NothingIsSentWithoutAQuestionOrWhileAnAnswerStreams) {
    AssistantBed bed;
    bed.runtime->assistant().sendAssistant("");
    EXPECT_EQ(bed.view->statusText, "请先输入问题。");

    bed.backend->next = {{}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("一");
    // Checked before the loop has run: `sendAssistant` marks the view as streaming before it
    // returns, and that is what lets the second send be turned away.
    EXPECT_TRUE(bed.view->isStreaming);
    EXPECT_EQ(bed.view->statusText, "正在思考…");
    bed.runtime->assistant().sendAssistant("二");
    EXPECT_EQ(bed.backend->asks().size(), 1u);
    // The held answer does not end by itself, so it is stopped before the session settles.
    bed.runtime->assistant().stopAssistant();
    bed.session.settle();
}

// Sources are told apart by note id, and the first title wins: A comes as 周报 and then as 周报（旧）,
// and just [周报] is shown. They belong to the transcript alone; `lastAnswer` and the history hold
// the bare text, Markdown marks included. The status chunk enters none of them and is gone at the
// end.
TEST(AssistantConversation, AFinishedAnswerJoinsTheHistoryWithItsFirstSourceOfEachNote) {
    AssistantBed bed;
    bed.backend->next = {{{AssistantChunk::Status{"正在搜索笔记…"}},
                          answerText("找到了："),
                          {AssistantChunk::Source{"A", "周报"}},
                          {AssistantChunk::Source{"A", "周报（旧）"}},
                          {AssistantChunk::Source{"B", "月报"}},
                          answerText("**两篇**")}};
    bed.ask("上周做了什么？");
    EXPECT_EQ(bed.view->transcript, "你：上周做了什么？\n找到了：**两篇** [周报] [月报]\n");
    EXPECT_EQ(bed.view->statusText, "");
    EXPECT_FALSE(bed.view->isStreaming);
    EXPECT_TRUE(bed.view->actionBar);
    EXPECT_EQ(bed.state().lastAnswer, "找到了：**两篇**");
    EXPECT_EQ(bed.state().history,
              (std::vector<AssistantTurn>{{"user", "上周做了什么？"}, {"assistant", "找到了：**两篇**"}}));
}

TEST(AssistantConversation, AFailedAnswerKeepsItsTextForApplyingButNotInTheHistory) {
    struct Case {
        std::exception_ptr failure;
        std::string status;
    };
    // A `VelloranError` carries a message meant for the user, which is shown as it is. Another
    // exception's text, such as "socket closed", is replaced by a general sentence.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(VelloranError("LLM_FAILED", "模型服务拒绝了请求。")), "模型服务拒绝了请求。"},
        {std::make_exception_ptr(std::runtime_error("socket closed")), "模型请求没有完成。请检查网络后再试。"},
    };
    for (const auto& c : cases) {
        AssistantBed bed;
        bed.backend->next = {{answerText("一半")}, ScriptedAssistant::End::fail, c.failure};
        bed.ask("问题");
        EXPECT_EQ(bed.view->statusText, c.status);
        EXPECT_EQ(bed.view->transcript, "你：问题\n一半\n");
        // The partial text stays in `lastAnswer`, so it can still be applied, but the history
        // takes neither question nor answer. Sending the returned question again therefore does
        // not put it into the history twice.
        EXPECT_EQ(bed.state().lastAnswer, "一半");
        EXPECT_TRUE(bed.state().history.empty());
        EXPECT_EQ(bed.view->inputText, "问题") << "the question comes back to be sent again";
        EXPECT_FALSE(bed.view->isStreaming);
    }
}

TEST(AssistantConversation, AQuestionThatFailsBeforeAnyTextLeavesTheTranscriptAndIsSentAgainOnce) {
    AssistantBed bed;
    bed.ask("先问");
    bed.backend->next = {{}, ScriptedAssistant::End::fail,
                         std::make_exception_ptr(VelloranError("LLM_FAILED", "模型服务拒绝了请求。"))};
    bed.ask("问题");
    // What remains is the first question with its empty answer; the failed question is taken out
    // whole, so that the resend below shows it once.
    EXPECT_EQ(bed.view->transcript, "你：先问\n\n");
    EXPECT_EQ(bed.view->inputText, "问题");
    EXPECT_EQ(bed.view->statusText, "模型服务拒绝了请求。");

    bed.backend->next = {{answerText("答")}};
    std::string again = bed.view->inputText;
    bed.ask(again);
    EXPECT_EQ(bed.view->transcript, "你：先问\n\n你：问题\n答\n");
}

TEST(AssistantConversation, AStopBeforeAnyTextLeavesNoTurnAndAStopAfterTextKeepsWhatCame) {
    AssistantBed bed;
    // Stopped while the first piece is awaited, and stopped before the answer was even read: the
    // question leaves the transcript, as the history has no turn of it, and waits in the input.
    for (bool started : {true, false}) {
        bed.backend->next = {{}, ScriptedAssistant::End::hold};
        bed.runtime->assistant().sendAssistant("问");
        // Draining the loop lets the answer start and wait for its first piece. In the second pass
        // the stop comes before the loop has run at all. Both passes use one bed, so the second
        // also relies on the first leaving history and transcript empty.
        if (started) bed.session.loop().runUntilIdle();
        bed.runtime->assistant().stopAssistant();
        bed.session.settle();
        EXPECT_EQ(bed.view->statusText, "已停止。");
        EXPECT_FALSE(bed.view->isStreaming);
        EXPECT_FALSE(bed.runtime->assistant().isAnswering());
        EXPECT_TRUE(bed.state().history.empty()) << "no empty answer goes with later questions";
        EXPECT_EQ(bed.view->transcript, "");
        EXPECT_EQ(bed.view->inputText, "问");
    }

    bed.backend->next = {{answerText("开头")}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("再问");
    // Text reaches `lastAnswer` while the answer is still streaming. Stopping before this holds
    // would test the case without text again.
    ASSERT_TRUE(bed.until([&] { return bed.state().lastAnswer == "开头"; }));
    bed.runtime->assistant().stopAssistant();
    bed.session.settle();
    EXPECT_EQ(bed.view->statusText, "已停止。");
    // Unlike a failure, a stop after some text keeps the turn: the cut answer goes along with
    // later questions.
    EXPECT_EQ(bed.state().history, (std::vector<AssistantTurn>{{"user", "再问"}, {"assistant", "开头"}}));
    EXPECT_TRUE(bed.view->actionBar);
}

TEST(AssistantConversation, AnAnswerStreamsAndStopsAtOnceWhileBothSharedWorkersAreBusy) {
    AssistantBed bed;
    // With the pool's workers held to the end of the test, an answer or a stop that needed one of
    // them would never get through.
    BusyWorkers busy(bed.session.tasks(), 2);

    bed.backend->next = {{answerText("已经发来")}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("问");
    ASSERT_TRUE(bed.until([&] { return bed.state().lastAnswer == "已经发来"; }));
    bed.runtime->assistant().stopAssistant();
    // One drain of the main loop has to be enough to end the answer. Waiting longer here would
    // hide a stop that depends on a busy worker.
    bed.session.loop().runUntilIdle();
    EXPECT_FALSE(bed.runtime->assistant().isAnswering());
    EXPECT_EQ(bed.view->statusText, "已停止。");
    EXPECT_EQ(bed.state().history, (std::vector<AssistantTurn>{{"user", "问"}, {"assistant", "已经发来"}}));

    // Stopped before any piece came.
    bed.backend->next = {{}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("再问");
    // Lets the answer start, so that the stop meets it waiting for its first piece.
    bed.session.loop().runUntilIdle();
    bed.runtime->assistant().stopAssistant();
    bed.session.loop().runUntilIdle();
    EXPECT_FALSE(bed.runtime->assistant().isAnswering());
    EXPECT_FALSE(bed.view->isStreaming);
    EXPECT_EQ(bed.view->statusText, "已停止。");
}

TEST(AssistantConversation, TheHistoryListArrivesBesideAStreamingAnswerAndALongJob) {
    AssistantBed bed;
    bed.backend->stored = {{"C1", std::nullopt, "上周做了什么？", Date::fromUnix(1714550400), 2}};
    // One job is held here, not two as in the test above, so the list can still find a free
    // worker; the streaming answer must not take that one.
    BusyWorkers busy(bed.session.tasks(), 1);
    bed.backend->next = {{answerText("写到一半")}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("问");
    ASSERT_TRUE(bed.until([&] { return bed.state().lastAnswer == "写到一半"; }));

    bed.run(bed.runtime->assistant().showAssistantHistory());
    ASSERT_TRUE(bed.view->historyShown);
    EXPECT_EQ(bed.view->historyShown->size(), 1u);
    EXPECT_TRUE(bed.runtime->assistant().isAnswering());
}

TEST(AssistantConversation, ABackEndSlowToStopNeverHoldsTheMainLoop) {
    AssistantBed bed;
    bed.backend->next = {{answerText("一半")}, ScriptedAssistant::End::holdThenLinger};
    bed.runtime->assistant().sendAssistant("问");
    ASSERT_TRUE(bed.until([&] { return bed.state().lastAnswer == "一半"; }));

    // The answer ends as stopped while the back end is still stopping: the loop never waited for it.
    bed.runtime->assistant().stopAssistant();
    // The loop is drained again and again because the stop may take a moment to come through from
    // another thread.
    ASSERT_TRUE(eventually([&] {
        bed.session.loop().runUntilIdle();
        return !bed.runtime->assistant().isAnswering();
    }));
    EXPECT_EQ(bed.view->statusText, "已停止。");
    // Still zero: the answer has ended for the user while the back end has not finished stopping.
    // Opening `stopDone` then lets it finish, and the count goes to one.
    EXPECT_EQ(*bed.backend->lingered, 0);
    bed.backend->stopDone->open();
    EXPECT_TRUE(eventually([&] { return *bed.backend->lingered == 1; }));
}

TEST(AssistantConversation, AnAnswerOfAConversationLeftBehindEndsWithoutTouchingTheNewOne) {
    AssistantBed bed;
    bed.backend->storedTurns["STORED"] = storedConversation;

    bed.backend->next = {{answerText("旧的回答")}, ScriptedAssistant::End::hold};
    bed.runtime->assistant().sendAssistant("旧问题");
    ASSERT_TRUE(bed.until([&] { return !bed.state().lastAnswer.empty(); }));
    bed.runtime->assistant().newAssistantConversation();
    // Gives the abandoned answer time to end. The checks that follow would catch it writing its
    // turn, its text or "已停止。" into the new conversation.
    bed.session.settle();
    EXPECT_TRUE(bed.state().history.empty());
    EXPECT_EQ(bed.view->transcript, "");
    EXPECT_EQ(bed.view->statusText, "");
    EXPECT_FALSE(bed.view->isStreaming) << "the button is free again";

    bed.runtime->assistant().sendAssistant("又一个");
    ASSERT_TRUE(bed.until([&] { return !bed.state().lastAnswer.empty(); }));
    // The second way to leave a conversation: loading a stored one while an answer streams. The
    // loaded turns and status must survive the old answer's end.
    bed.run(bed.runtime->assistant().loadAssistantConversation("STORED"));
    bed.session.settle();
    EXPECT_EQ(bed.state().conversation, "STORED");
    EXPECT_EQ(bed.state().history, storedConversation);
    EXPECT_EQ(bed.view->transcript, "你：上周做了什么？\n写了周报。\n你：还有呢？\n");
    EXPECT_EQ(bed.view->statusText, "已载入历史对话，可以继续提问。");
    EXPECT_EQ(bed.state().lastAnswer, "写了周报。") << "the latest answer before a last question";
    EXPECT_FALSE(bed.view->isStreaming);
}

TEST(AssistantConversation, AConversationWithoutTurnsIsNotLoaded) {
    AssistantBed bed;
    auto before = bed.state().conversation;
    bed.state().skill = "润色";
    // No turns are stored under this id. The load then changes nothing but the status, so the user
    // keeps the current conversation and the chosen skill.
    bed.run(bed.runtime->assistant().loadAssistantConversation("GONE"));
    EXPECT_EQ(bed.view->statusText, "这段对话已经没有记录了。");
    EXPECT_EQ(bed.state().conversation, before);
    EXPECT_EQ(bed.state().skill, "润色");
}

TEST(AssistantConversation, HistoryRowsShowTimeQuestionNoteAndTurns) {
    AssistantBed bed;
    auto updated = Date::fromUnix(1714550400);
    auto local = updated.localFields();
    char when[16];
    // Built from the local fields of the same moment, so the expected rows hold in whatever time
    // zone the test runs.
    std::snprintf(when, sizeof when, "%02d-%02d %02d:%02d", local.month, local.day, local.hour, local.minute);
    // The first question has 30 characters and is cut to 26 with an ellipsis; the second has
    // exactly 26 and stays whole. The second row's note id is unknown, so its title is left out. A
    // question of blanks is shown as a use of a skill.
    bed.backend->stored = {
        {"C1", bed.session.noteUUID(), "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", updated, 3},
        {"C2", "NOT-A-NOTE", "一二三四五六七八九十一二三四五六七八九十一二三四五六", updated, 1},
        {"C3", std::nullopt, " \n \n", updated, 2},
    };
    std::vector<AssistantHistoryRow> rows;
    bed.run(storeHistoryRows(bed.runtime->assistant().assistantHistoryItems(), &rows));
    EXPECT_EQ(rows, (std::vector<AssistantHistoryRow>{
                        {std::string(when) + "  一二三四五六七八九十一二三四五六七八九十一二三四五六… ·「Plan」 · 3 轮", "C1"},
                        {std::string(when) + "  一二三四五六七八九十一二三四五六七八九十一二三四五六 · 1 轮", "C2"},
                        {std::string(when) + "  （使用 Skill） · 2 轮", "C3"},
                    }));

    bed.backend->listFails = true;
    bed.run(bed.runtime->assistant().showAssistantHistory());
    // A list that fails to load still opens, as an empty list with the current conversation's id.
    EXPECT_EQ(bed.view->historyShown, std::vector<AssistantHistoryRow>{});
    EXPECT_EQ(bed.view->historyCurrent, bed.state().conversation);
}
