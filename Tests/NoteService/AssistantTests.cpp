/*
 * Runs whole questions through the assistant and compares what comes out on each side: the events
 * streamed to the asker, the request bodies the model received, and the messages and token usage
 * kept in the state. A test adds its notes, sets up the model and provider, starts the service and
 * then drains a stream, whose failure text is empty when the answer ended well. The last test
 * needs no model: it writes messages straight into the state and checks how they are listed,
 * purged and cleared.
 */
#include "AssistantFixture.h"
#include "LLMKit/SkillTemplate.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;
using nlohmann::json;
namespace events = velloran::OpenAIEvents;

namespace {

// Compared as a whole with the system text sent, so a change to the service's wording has to be
// made here too.
const std::string systemStart =
    "你是 Quorvel 的写作助手，在用户的 Apple 备忘录旁边工作。默认用简体中文回答，用 Markdown 排版，简洁直接。\n"
    "用户可能会把你的回答插回笔记，所以不要写\"好的\"\"以下是\"之类的开场白。";
// Comes right after systemStart and before any context, but just for a model that is offered
// tools; the Anthropic test expects a system text without it.
const std::string toolHint =
    "\n需要查阅用户的其他笔记时，调用 search_notes 搜索，再用 read_note 读全文；回答里提到的笔记写出标题。";

std::vector<std::string> roles(const json& request) {
    std::vector<std::string> out;
    for (const auto& message : request["messages"]) out.push_back(message["role"]);
    return out;
}

}  // namespace

// Each tool call costs one more request: the model's call and the tool's result are added to the
// messages, and the model is asked again until it answers without a call.
TEST_F(AssistantTest, AModelThatCallsBothToolsThenAnswersIsStreamedAndStored) {
    auto report = addNote("周报", {"完成了发布"});
    serve([&](size_t index, const json&) {
        switch (index) {
            case 0:
                return events::text("我查一下") + events::toolCall("c1", "search_notes", R"({"query":"周报"})") +
                       events::done(100, 20);
            case 1:
                return events::toolCall("c2", "read_note", json{{"uuid", report.uuid}}.dump()) + events::done(150, 30);
            default:
                // The last pass names a different model, and the single usage row is filed under
                // that name with the sums of all three passes: 100 + 150 + 50 = 300 tokens in, 20
                // + 30 + 10 = 60 out.
                return events::text("找到了：") + events::text("周报") + events::done(50, 10, "m-1-0901");
        }
    });
    // The note has to be indexed before the question, or search_notes would have nothing to find.
    start().syncIndex();

    auto request = question(" 上周做了什么？ ");
    request.history = {{"user", "早", {}, std::nullopt}, {"assistant", "早上好", {}, std::nullopt}};
    auto outcome = drain(service->assistant(request));

    EXPECT_EQ(outcome.failure(), "");
    // The search shows a status but no source, though it found the note; the source event comes
    // from reading it.
    EXPECT_EQ(outcome.events, (std::vector<AssistantEvent>{
                                  AssistantTextEvent{"我查一下"}, AssistantStatusEvent{"正在搜索笔记…"},
                                  AssistantStatusEvent{"正在读取笔记…"}, AssistantSourceEvent{report.uuid, "周报"},
                                  AssistantTextEvent{"找到了："}, AssistantTextEvent{"周报"}}));
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["messages"][0]["content"], systemStart + toolHint);
    EXPECT_EQ(roles(bodies[0]), (std::vector<std::string>{"system", "user", "assistant", "user"}));
    // The model gets the question trimmed, while the stored message further down keeps its spaces.
    EXPECT_EQ(bodies[0]["messages"][3]["content"], "上周做了什么？");
    ASSERT_EQ(bodies[0]["tools"].size(), 2u);
    EXPECT_EQ(bodies[0]["tools"][0]["function"]["name"], "search_notes");
    EXPECT_EQ(bodies[0]["tools"][1]["function"]["name"], "read_note");
    // The four messages of the first request grow by an assistant and a tool message for each
    // pass, 4 + 2 + 2 = 8, which puts the two tool results at indexes 5 and 7.
    EXPECT_EQ(roles(bodies[2]), (std::vector<std::string>{"system", "user", "assistant", "user", "assistant", "tool",
                                                          "assistant", "tool"}));
    EXPECT_EQ(bodies[1]["messages"][4]["content"], "我查一下");
    // The tool result is JSON held in a string inside the JSON body, so it is parsed a second
    // time.
    auto hits = json::parse(bodies[1]["messages"][5]["content"].get<std::string>());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["uuid"], report.uuid);
    EXPECT_EQ(hits[0]["folder"], "iCloud/Notes");
    EXPECT_EQ(hits[0]["modified"], SkillTemplate::stamp(Date{100}, false));
    EXPECT_EQ(bodies[2]["messages"][7]["content"], "完成了发布\n");
    EXPECT_EQ(bodies[2]["messages"][7]["tool_call_id"], "c2");

    // One usage row for the whole answer; the question as it came and the answer of all passes.
    EXPECT_EQ(state->usageTotals(), (std::vector<UsageTotal>{{"m-1-0901", 300, 60}}));
    // The two history messages that came with the request are not stored again; the conversation
    // holds this question and its answer.
    EXPECT_EQ(service->assistantMessages("c-1"),
              (std::vector<AssistantMessage>{{"user", " 上周做了什么？ "}, {"assistant", "我查一下找到了：周报"}}));
}

TEST_F(AssistantTest, AModelThatKeepsCallingToolsGetsThreePasses) {
    // This script calls a tool in every answer, so the stream can end only because the service
    // stops going round.
    serve([](size_t index, const json&) {
        return events::text(fmt::format("第{}轮", index)) + events::toolCall("c", "Search_Notes", "{}") +
               events::done(1, 1);
    });
    start();

    auto outcome = drain(service->assistant(question("一直查")));

    EXPECT_EQ(outcome.failure(), "");
    // Three passes have their call carried out and a fourth request follows. The call in that
    // fourth answer is not run, hence four texts but three statuses.
    EXPECT_EQ(sent().size(), 4u);
    auto bodies = sent();
    // An unknown tool is answered as such, and is shown as reading.
    EXPECT_EQ(bodies[1]["messages"].back()["content"], "没有这个工具。");
    size_t statuses = 0;
    for (const auto& event : outcome.events)
        if (event == AssistantEvent{AssistantStatusEvent{"正在读取笔记…"}}) ++statuses;
    EXPECT_EQ(statuses, 3u);
    EXPECT_EQ(service->assistantMessages("c-1").back().content, "第0轮第1轮第2轮第3轮");
}

TEST_F(AssistantTest, AServiceThatGoesEndsItsRunningAnswers) {
    Gate started, closed;
    // The handler never ends the answer, so it is still running when the service goes. The second
    // gate opens only if the exchange reports that the client closed the connection.
    server = std::make_unique<test::TestHTTPServer>([&](auto& exchange) {
        exchange.startEvents();
        exchange.chunk(events::text("开头"));
        started.open();
        if (exchange.clientClosed()) closed.open();
    });
    provider(server->url("/v1"));
    start();

    auto stream = service->assistant(question("写一篇长文"));
    // Without this wait the service could be gone before the request reached the server, and
    // closed would never open.
    ASSERT_TRUE(started.wait());
    service.reset();
    EXPECT_TRUE(closed.wait());
    // The stream outlives the service that made it and can still be read to its end, which is now
    // a failure.
    auto outcome = drain(std::move(stream));
    EXPECT_EQ(outcome.failure(), "cancelled");
    EXPECT_TRUE(state->usageTotals().empty());
}

// A stopped answer keeps its conversation in the history with what came before the stop; a stop
// before any text stores nothing.
TEST_F(AssistantTest, AnAnswerTheUserStopsIsStoredAsFarAsItCame) {
    Gate second;
    server = std::make_unique<test::TestHTTPServer>([&](auto& exchange) {
        exchange.startEvents();
        // The first question gets a piece of text; the second gets none and opens the gate
        // instead, to show that its request has arrived.
        if (served++ == 0) exchange.chunk(events::text("开头"));
        else second.open();
        exchange.clientClosed();
    });
    provider(server->url("/v1"));
    start();

    // Dropping a stream stops it and waits for its end.
    {
        auto stream = service->assistant(question("写一篇长文"));
        // Taking the first event before the stream is dropped makes certain there is text to
        // store.
        ASSERT_EQ(stream.next(), (std::optional<AssistantEvent>{AssistantTextEvent{"开头"}}));
    }
    {
        auto silent = service->assistant(question("再写一篇", "c-2"));
        // Waits until the model has been asked, so that the drop stops a running answer and not
        // one that has yet to begin.
        ASSERT_TRUE(second.wait());
    }

    EXPECT_EQ(service->assistantMessages("c-1"),
              (std::vector<AssistantMessage>{{"user", "写一篇长文"}, {"assistant", "开头"}}));
    auto listed = service->assistantConversations(10);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].conversation, "c-1");
}

TEST_F(AssistantTest, TheQuestionCarriesItsContextAndNoticesWhatWasLeftOut) {
    auto current = addNote("当前", {"当前正文"});
    auto mention = addNote("引用", {"引用正文"});
    auto locked = library().addNote({.title = "保险箱", .folder = notesFolder, .modified = 1, .locked = true});
    serve([](size_t, const json&) { return events::text("好") + events::done(1, 1); });
    start();

    struct Case {
        std::string name;
        std::optional<std::string> note;
        bool includeNote;
        std::optional<std::string> selection;
        std::vector<std::string> mentions;
        std::string context;  // what follows the fixed text and the tool hint
        std::vector<AssistantEvent> notices;
    };
    // The bytes EF BF BC are U+FFFC, the object replacement character. With these and the blanks
    // taken out nothing is left, so this selection gets no section; in the first case the same
    // cleaning turns the selection into 选中的字.
    const std::string attachmentOnly = " \xEF\xBF\xBC \n\xEF\xBF\xBC";
    // A current note that cannot be found is passed over without a notice, while a missing or
    // locked mention gets one each: the last case has three mentions and three notices. Turning
    // includeNote off drops the current note alone.
    const Case cases[] = {
        {"current note, selection and mention",
         current.uuid,
         true,
         " 选中\xEF\xBF\xBC的字 ",
         {mention.uuid},
         "\n\n下面是这次提问附带的资料：\n\n## 当前笔记：当前\n\n当前正文\n\n\n## 用户选中的文字\n\n选中的字\n\n## "
         "用户引用的笔记：引用\n\n引用正文\n",
         {}},
        {"note left out, selection and mention kept",
         current.uuid,
         false,
         "选中",
         {mention.uuid},
         "\n\n下面是这次提问附带的资料：\n\n## 用户选中的文字\n\n选中\n\n## 用户引用的笔记：引用\n\n引用正文\n",
         {}},
        {"locked current note",
         locked.uuid,
         true,
         attachmentOnly,
         {},
         "",
         {AssistantNoticeEvent{"当前笔记有密码，没有发送它的内容。"}}},
        {"unreadable current note, missing and locked mentions",
         std::string("没有这条"),
         true,
         std::nullopt,
         {"没有这条", "没有那条", locked.uuid},
         "",
         {AssistantNoticeEvent{"有一条引用的笔记找不到了。"}, AssistantNoticeEvent{"有一条引用的笔记找不到了。"},
          AssistantNoticeEvent{"「保险箱」有密码，没有发送。"}}},
    };
    // This script calls no tools, so each case sends exactly one request and the index of the case
    // is also that of its body.
    size_t index = 0;
    for (const auto& c : cases) {
        auto request = question("问");
        request.noteUUID = c.note;
        request.includeNote = c.includeNote;
        request.selection = c.selection;
        request.mentions = c.mentions;
        auto outcome = drain(service->assistant(request));
        EXPECT_EQ(outcome.failure(), "") << c.name;
        // Notices come before the first text of the answer.
        auto expected = c.notices;
        expected.push_back(AssistantTextEvent{"好"});
        EXPECT_EQ(outcome.events, expected) << c.name;
        EXPECT_EQ(sent().at(index++)["messages"][0]["content"], systemStart + toolHint + c.context) << c.name;
    }
}

TEST_F(AssistantTest, ASkillShapesTheQuestionAndAnAnthropicModelGetsNoTools) {
    auto current = addNote("会议纪要", {"正文"});
    addSkill("改写", {}, "把「{{selection}}」改好；标题 {{note.title}}，{{note.markdown}}，{{date}}");
    // The same kind of answer in Anthropic's event format, where the input tokens come with the
    // opening event and the stop reason near the end.
    serve(
        [](size_t, const json&) {
            return "event: message_start\ndata: "
                   R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":7,"output_tokens":1}}})"
                   "\n\nevent: content_block_delta\ndata: "
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"改好了"}})"
                   "\n\nevent: message_delta\ndata: "
                   R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})"
                   "\n\nevent: message_stop\ndata: "
                   R"({"type":"message_stop"})"
                   "\n\n";
        },
        "anthropic");
    start();

    // A blank question is accepted here because a skill supplies the text; without a skill it is
    // refused.
    auto request = question("  ");
    request.skill = "改写";
    request.noteUUID = current.uuid;
    request.selection = " 草稿 ";
    auto outcome = drain(service->assistant(request));

    EXPECT_EQ(outcome.failure(), "");
    auto body = sent().at(0);
    EXPECT_FALSE(body.contains("tools"));
    // Anthropic takes the system text in a field of its own, outside the messages. The note fills
    // the template but gets no section here, and the selection is trimmed.
    EXPECT_EQ(body["system"], systemStart + "\n\n下面是这次提问附带的资料：\n\n## 用户选中的文字\n\n草稿");
    // With a selection, {{note.markdown}} gives the selection and not the note's body 正文. Inside
    // the template the selection keeps its spaces.
    EXPECT_EQ(body["messages"].back()["content"], "请按下面的要求处理：\n\n把「 草稿 」改好；标题 会议纪要， 草稿 ，" +
                                                      SkillTemplate::stamp(Date{800'000'000}, true));
    // What is stored is the question as typed, here two blanks, and not the text the skill made of
    // it.
    EXPECT_EQ(service->assistantMessages("c-1"),
              (std::vector<AssistantMessage>{{"user", "  "}, {"assistant", "改好了"}}));
}

TEST_F(AssistantTest, PreparationFailuresEndTheStreamBeforeAnyEvent) {
    serve([](size_t, const json&) { return events::text("好") + events::done(1, 1); });
    // Saves again under the same provider id, so the limit can be changed between questions while
    // the service runs.
    auto limited = [&](int64_t contextTokens) {
        state->save({.id = providerID,
                     .kind = "openai",
                     .name = "本地",
                     .baseURL = server->url("/v1"),
                     .model = "m-1",
                     .contextTokens = contextTokens,
                     .isDefault = true});
    };
    limited(100);
    start();

    auto tooLarge = question(std::string(300, 'x'));
    auto refused = drain(service->assistant(tooLarge));
    // The estimate is said in the message; a limit of exactly that size lets the question through.
    auto message = refused.failure();
    // find counts bytes and the prefix is 7 bytes long in UTF-8, so the number starts 7 bytes
    // further on. stoll stops at the comma after it.
    auto at = message.find("估算 ");
    ASSERT_NE(at, std::string::npos) << message;
    int64_t estimate = std::stoll(message.substr(at + std::string("估算 ").size()));
    // The question is blank as well, which shows that an unknown skill is reported ahead of an
    // empty question.
    auto skillless = question("  ");
    skillless.skill = "没有这个";
    EXPECT_EQ(refused.failure(),
              fmt::format(
                  "INVALID_ARGUMENT 这次提问超过模型的输入上限（估算 {}，上限 100）。请少引用几条笔记，或开始新对话。",
                  estimate));

    struct Case {
        std::string name;
        AssistantRequest request;
        std::string failure;
    };
    const Case cases[] = {
        {"empty question", question(" \n"), "INVALID_ARGUMENT 请先输入问题。"},
        {"unknown skill", skillless, "NOT_FOUND 找不到这个 Skill。"},
    };
    for (const auto& c : cases) {
        auto outcome = drain(service->assistant(c.request));
        EXPECT_TRUE(outcome.events.empty()) << c.name;
        EXPECT_EQ(outcome.failure(), c.failure) << c.name;
    }
    // Checked before the limit is raised, because the next question does reach the model.
    EXPECT_TRUE(sent().empty());

    limited(estimate);
    EXPECT_EQ(drain(service->assistant(tooLarge)).failure(), "");

    // With no model client the service still starts, and the failure arrives through the stream
    // like the others.
    auto parts = setup();
    parts.llm = nullptr;
    start(parts);
    EXPECT_EQ(drain(service->assistant(question("问"))).failure(), "INVALID_ARGUMENT 模型功能没有准备好。");
}

TEST_F(AssistantTest, HistoryIsListedPurgedByAgeAndCleared) {
    start();
    for (int day = 0; day < 3; ++day) {
        std::string conversation = fmt::format("c{}", day);
        // One second past a whole number of days before 800,000,000. Purging at one day puts the
        // limit at 799,913,600: c1, at 799,913,599, falls just before it and goes, while c0 stays.
        Date created{800'000'000 - day * 86400.0 - 1};
        state->appendAssistantMessage(conversation, "N", "user", fmt::format("问{}", day), created);
        state->appendAssistantMessage(conversation, "N", "assistant", "答", created);
    }
    // The limit counts conversations, not messages, and the newest comes first.
    EXPECT_EQ(service->assistantConversations(2).size(), 2u);
    EXPECT_EQ(service->assistantConversations(2).front().conversation, "c0");

    // Zero or a negative number of days means keep everything; taken as an age, zero would empty
    // the history.
    service->purgeAssistantHistory(0);
    service->purgeAssistantHistory(-3);
    EXPECT_EQ(service->assistantConversations(10).size(), 3u);
    service->purgeAssistantHistory(1);
    EXPECT_EQ(service->assistantConversations(10).size(), 1u);
    service->clearAssistantHistory();
    EXPECT_TRUE(service->assistantConversations(10).empty());
    EXPECT_TRUE(service->assistantMessages("c0").empty());
}
