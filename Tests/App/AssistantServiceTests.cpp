// The editor's assistant over the real note service and its model client, against a local OpenAI-style
// server: an answer streamed into the panel and stored, taken up again, and stopped mid-stream.
#include <gtest/gtest.h>

#include "App/ServiceAdapters.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "Tests/EditorKit/RecordedAssistantView.h"
#include "Tests/NoteService/AssistantFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;
namespace events = velloran::OpenAIEvents;

namespace {

// The task is taken by value, so it lives in this coroutine's frame while it is awaited. The rows
// go out through a bare pointer, so the caller's vector must outlive the spawned work.
Task<void> historyRowsInto(Task<std::vector<AssistantHistoryRow>> task, std::vector<AssistantHistoryRow>* rows) {
    *rows = co_await std::move(task);
}

class AssistantServiceTest : public AssistantTest {
protected:
    void TearDown() override {
        // The runtime goes first, while the loop, the tasks and the other members it was built
        // with still exist. The base fixture's teardown comes last, once the tasks are settled.
        runtime.reset();
        tasks.settle();
        AssistantTest::TearDown();
    }

    // The runtime's assistant, without a desktop session, over the service as the library stands.
    AssistantRuntime& make() {
        // The service is built from library() and setup() at this point, so a test adds its notes
        // and names its model server before it calls make().
        library();
        shared = std::make_shared<NoteService>(setup());
        shared->syncIndex();
        auto store = std::make_shared<StoreReader>();
        auto editorLibrary = std::make_shared<EditorLibrary>(store, root / "backups", true, [] { return false; },
                                                             desktop.appleEvents, clock);
        runtime = std::make_unique<EditorRuntime>(
            std::make_shared<EditorSettings>(defaults, desktop.permissions), editorLibrary,
            std::make_shared<FocusedNoteBox>(),
            EditorRuntime::Surroundings{desktop, std::make_shared<EditorEnvironment>(loop, desktop.pasteboards), ui, tasks});
        runtime->assistant().assistantBackend = std::make_shared<ServiceAssistant>(shared);
        runtime->assistant().useAssistantView(view);
        // Gives the panel a conversation from the start, so a test can read its id from
        // assistantState() before it asks anything.
        runtime->assistant().newAssistantConversation();
        return runtime->assistant();
    }
    // Runs the loop until the condition holds, while the model's answer is read off the main thread.
    bool until(const std::function<bool()>& condition) {
        // Each try runs the loop on the test's own thread. Waiting without running it would leave
        // the work queued there undone, and the condition might never come true.
        return eventually([&] {
            loop.runUntilIdle();
            return condition();
        });
    }

    // Members are built in this order and destroyed in reverse: tasks needs the loop, and the
    // runtime stands last because make() builds it from the others.
    MainLoop loop{clock};
    TaskRuntime tasks{loop};
    DesktopServices desktop = DesktopServices::unserved();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(root / "defaults.json");
    UIApplication ui;
    std::shared_ptr<NoteService> shared;
    std::shared_ptr<RecordedAssistantView> view = std::make_shared<RecordedAssistantView>();
    std::unique_ptr<EditorRuntime> runtime;
};

}  // namespace

TEST_F(AssistantServiceTest, AnAnswerStreamsIntoThePanelIsStoredAndIsTakenUpAgain) {
    auto report = addNote("周报", {"完成了发布"});
    // The first request gets a tool call instead of an answer, so the service has to read the note
    // and ask again. The second request gets the answer in two pieces, which must be joined into
    // one turn.
    serve([&](size_t index, const nlohmann::json&) {
        if (index == 0)
            return events::toolCall("c1", "read_note", nlohmann::json{{"uuid", report.uuid}}.dump()) + events::done(10, 2);
        return events::text("上周") + events::text("完成了**发布**。") + events::done(10, 2);
    });
    auto& assistant = make();
    // Kept now, because newAssistantConversation() below moves the panel to another conversation
    // and this id is needed to find the first one again.
    auto conversation = assistant.assistantState().conversation;
    assistant.sendAssistant("上周做了什么？");
    ASSERT_TRUE(until([&] { return !assistant.isAnswering(); }));
    // The note that was read is named after the answer as [周报]. It belongs to the live panel only:
    // neither the history turn nor the transcript loaded again further down carries it.
    EXPECT_EQ(view->transcript, "你：上周做了什么？\n上周完成了**发布**。 [周报]\n");
    EXPECT_EQ(view->statusText, "");
    EXPECT_EQ(assistant.assistantState().history,
              (std::vector<AssistantTurn>{{"user", "上周做了什么？"}, {"assistant", "上周完成了**发布**。"}}));

    assistant.newAssistantConversation();
    std::vector<AssistantHistoryRow> rows;
    // Declared after rows, so the scope is destroyed before the vector its task writes to.
    TaskScope scope(tasks);
    scope.spawn(historyRowsInto(assistant.assistantHistoryItems(), &rows));
    tasks.settle();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, conversation);
    // Only the end of the title is compared. A question and its answer count as one 轮, though the
    // history holds them as two turns.
    EXPECT_TRUE(rows[0].title.ends_with("  上周做了什么？ · 1 轮")) << rows[0].title;

    scope.spawn(assistant.loadAssistantConversation(conversation));
    tasks.settle();
    EXPECT_EQ(assistant.assistantState().conversation, conversation);
    EXPECT_EQ(assistant.assistantState().lastAnswer, "上周完成了**发布**。");
    EXPECT_EQ(view->transcript, "你：上周做了什么？\n上周完成了**发布**。\n");
}

TEST_F(AssistantServiceTest, AStopMidStreamClosesTheModelsAnswerAndKeepsWhatCameForTheHistory) {
    Gate closed;
    server = std::make_unique<test::TestHTTPServer>([&](auto& exchange) {
        exchange.startEvents();
        // No done event follows this piece, so the answer cannot finish by itself and the stop has
        // to end it.
        exchange.chunk(events::text("开头"));
        if (exchange.clientClosed()) closed.open();
    });
    provider(server->url("/v1"));
    auto& assistant = make();
    assistant.sendAssistant("写一篇长文");
    // The stop waits until the first piece has arrived; stopping sooner could leave no partial
    // answer to keep.
    ASSERT_TRUE(until([&] { return assistant.assistantState().lastAnswer == "开头"; }));
    assistant.stopAssistant();
    ASSERT_TRUE(until([&] { return !assistant.isAnswering(); }));
    EXPECT_TRUE(closed.wait()) << "the model's answer is closed";
    EXPECT_EQ(view->statusText, "已停止。");
    EXPECT_FALSE(view->isStreaming);
    EXPECT_EQ(assistant.assistantState().history,
              (std::vector<AssistantTurn>{{"user", "写一篇长文"}, {"assistant", "开头"}}));
    // Stored by the service's thread as the stop ends the stream, which may be after the panel is done.
    EXPECT_TRUE(until([&] { return shared->assistantConversations(10).size() == 1; }))
        << "the stopped conversation is listed in 历史";
    // In the other test the token counts come with the done event, which this server never sends,
    // so both sums must stay zero.
    for (const auto& total : state->usageTotals())
        EXPECT_EQ(total.input + total.output, 0) << "the model counted no tokens before the stop";
}
