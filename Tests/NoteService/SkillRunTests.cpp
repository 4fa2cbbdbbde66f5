/*
 * Runs skills against a simulated notes library and checks what the caller, the model, the note
 * and the usage totals each end up with. A run fills the skill's template from the notes, sends it
 * to a local HTTP server standing in for the model, then returns the answer or, for the diary
 * skill, writes it back as a section through the fake commands. The server's handler executes
 * while the service waits for its reply, so tests use it to change conditions in the middle of a
 * run. The fixture's state, secrets and read-only flag are shared with the service, and the
 * provider is set up before the run that needs it.
 */
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "LLMKit/SkillTemplate.h"
#include "NotesSim/BodyEncoder.h"
#include "SkillFixture.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

// Answers every one-shot request without a network, or fails with an error of no known kind.
class FixedCompleter : public LLMCompleting {
public:
    LLMCompletion complete(const LLMPrompt& prompt, const Stopped&) const override {
        // Recorded before the failure is thrown, so a test can still look at the prompt of a
        // request that failed.
        prompts.push_back(prompt);
        // A plain runtime_error, not an IPCFailure: the service has to turn it into a failure of
        // its own for the caller.
        if (fail) throw std::runtime_error("socket closed");
        return {"好", 1, 1, prompt.model};
    }
    // Mutable because complete() is const and still has to record what it was asked.
    mutable std::vector<LLMPrompt> prompts;
    bool fail = false;
};

class SkillRun : public SkillTest {
protected:
    void SetUp() override {
        SkillTest::SetUp();
        // The 300 is the modification time that the diary test later expects the write-back to
        // carry.
        meeting = addNote("会议", {"讨论预算"}, notesFolder, 300);
        other = addNote("背景", {"去年的预算"}, notesFolder, 200);
    }

    static std::string userText(const TestHTTPServer::Request& request) {
        // Takes the last message, so a system message sent ahead of it would not change the
        // result.
        return nlohmann::json::parse(request.body)["messages"].back()["content"];
    }
    // The writer stores the section written back under 整理版 in the meeting note, and answers with what
    // `answer` gives.
    void sectionsWrittenBack(std::function<NoteMeta()> answer) {
        commands->handler = [this, answer = std::move(answer)](const FakeCommands::Call& call) {
            // Replaces the whole stored body with three paragraphs: the original text, the heading
            // and the text the service sent.
            writer->database().write([&](SQLiteConnection& db) {
                db.execute("UPDATE ZICNOTEDATA SET ZDATA = ? WHERE ZNOTE = ?",
                           {BodyEncoder::encode(body({"讨论预算", "整理版", call.text})), meeting.pk});
            });
            // Called only after the update above, so an answer that reads the store sees the note
            // as written.
            return WriteResult{answer(), std::nullopt};
        };
    }

    WrittenNote meeting, other;
};

}  // namespace

TEST_F(SkillRun, FillsTheTemplateCallsTheModelAndStoresTheUsage) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("三条要点")); });
    provider(server.url("/v1"));
    // {{who}} lacks the "vars." prefix and is no known name, so it is expected to reach the model
    // unfilled, unlike {{vars.who}}.
    addSkill("要点", {}, "{{note.title}}|{{note.markdown}}|{{note.created}}|{{date}}|{{vars.who}}|{{who}}\n{{notes}}");
    start();

    auto result =
        call(IPCMethod::runSkill, {.id = " 会议 ",
                                   .ids = std::vector<std::string>{meeting.uuid, other.uuid, "会议", other.uuid},
                                   .skill = " 要点 ",
                                   .vars = std::map<std::string, std::string>{{"who", "我"}}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // In {{notes}} a note is its title, its creation stamp and its text without the final newline,
    // which {{note.markdown}} keeps.
    std::string block = "会议\n" + SkillTemplate::stamp(Date{50}, false) + "\n讨论预算";
    std::string otherBlock = "背景\n" + SkillTemplate::stamp(Date{50}, false) + "\n去年的预算";
    // Three blocks come of the main note and four ids: the main note stands once, however often it
    // is named, while the other note, listed twice, is sent twice.
    EXPECT_EQ(userText(requests[0]), "会议|讨论预算\n|" + SkillTemplate::stamp(Date{50}, false) + "|" +
                                         SkillTemplate::stamp(Date{800'000'000}, true) + "|我|{{who}}\n\n" + block +
                                         "\n\n" + otherBlock + "\n\n" + otherBlock);
    EXPECT_EQ(result.output, "三条要点");
    EXPECT_FALSE(result.truncated);
    EXPECT_FALSE(result.notice);
    EXPECT_EQ(result.usage, (IPCUsage{"m-1", 12, 3}));
    EXPECT_EQ(result.note->uuid, meeting.uuid);
    EXPECT_EQ(result.note->body, "讨论预算\n");
    EXPECT_EQ(state->usageTotals(), (std::vector<UsageTotal>{{"m-1", 12, 3}}));
    // This skill has no write-back, so the answer is only returned and the note stays as it was.
    EXPECT_TRUE(commands->calls().empty());

    // A value the instructions have no place for is a misspelt name: the model is not asked.
    EXPECT_EQ(failure(IPCMethod::runSkill,
                      {.id = "会议", .skill = "要点", .vars = std::map<std::string, std::string>{{"whom", "我"}}}),
              IPCFailure("INVALID_ARGUMENT", "Skill「要点」的指令里没有 {{vars.whom}}，没有运行。"));
    // Still the one request of the successful run above.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SkillRun, TheDiarySkillWritesItsAnswerBackUnderItsHeading) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("整理好的日记")); });
    provider(server.url("/v1"));
    sectionsWrittenBack([this] { return StoreReader().metaForUUID(meeting.uuid); });
    start();
    auto result = call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "口述日记整理"});
    auto calls = commands->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "upsertSection");
    // The write addresses the note by its scripting id, although the caller named it by UUID.
    EXPECT_EQ(calls[0].id, scriptID(meeting));
    EXPECT_EQ(calls[0].extra, "整理版");
    EXPECT_EQ(calls[0].text, "整理好的日记");
    // The modification time from SetUp, which ties the write to the version of the note the model
    // was given.
    EXPECT_EQ(calls[0].expectedModified, Date{300});
    EXPECT_EQ(result.notice, "已写回小节「整理版」。");
    // The note is read again after the write, and indexed.
    EXPECT_EQ(result.note->body, "讨论预算\n\n整理版\n\n整理好的日记\n");
    // Only the written note is indexed; the second note in the library shows that no full
    // synchronisation took place.
    EXPECT_EQ(indexedTitles(), std::vector<std::string>{"会议"});
    EXPECT_EQ(state->usageTotals().size(), 1u);
}

// A writer that could not read the note back answers with its scripting id alone: the note is still read
// again by that id, shown as written and indexed.
TEST_F(SkillRun, AWriteBackAnsweredWithoutItsUUIDIsReadBackByItsScriptingID) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("整理好的日记")); });
    provider(server.url("/v1"));
    sectionsWrittenBack([this] {
        NoteMeta meta;
        // Nothing in this answer holds the UUID, so the one in the result has to come from reading
        // the store again.
        meta.ref = NoteRef{scriptID(meeting), std::nullopt, scriptID(meeting)};
        meta.title = "会议";
        return meta;
    });
    start();
    auto result = call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "口述日记整理"});
    EXPECT_EQ(result.note->uuid, meeting.uuid);
    EXPECT_EQ(result.note->body, "讨论预算\n\n整理版\n\n整理好的日记\n");
    EXPECT_EQ(indexedTitles(), std::vector<std::string>{"会议"});
}

TEST_F(SkillRun, ReadOnlyModeTurnedOnDuringTheModelCallStopsTheWriteBack) {
    TestHTTPServer server([this](auto& exchange) {
        // Set before the reply goes out, so the mode is already on when the service gets the
        // answer. A check made only at the start of the run would let the write through.
        readOnly = true;
        exchange.reply(200, openAIReply("整理好的日记"));
    });
    provider(server.url("/v1"));
    start();
    EXPECT_EQ(failure(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "口述日记整理"}).code, "READ_ONLY_MODE");
    EXPECT_TRUE(commands->calls().empty());
    // The model did answer, so its usage is counted even though the write was refused.
    EXPECT_EQ(state->usageTotals().size(), 1u);

    // Other skills still answer in read-only mode.
    EXPECT_EQ(call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "要点总结"}).output, "整理好的日记");
}

// A client that leaves while the model works gets nothing written back to its note.
TEST_F(SkillRun, AClientThatLeavesDuringTheModelCallGetsNothingWrittenBack) {
    std::stop_source client;
    TestHTTPServer server([&](auto& exchange) {
        // Stopped before the reply, so the client is already gone when the answer arrives.
        client.request_stop();
        exchange.reply(200, openAIReply("整理好的日记"));
    });
    provider(server.url("/v1"));
    start();
    // Named so that it lives through the call below; an unnamed temporary would end at once and
    // the run would not see the client's token.
    RequestStop::Scope request(client.get_token());
    EXPECT_EQ(failure(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "口述日记整理"}), RequestStop::clientGone());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(commands->calls().empty());
}

TEST_F(SkillRun, TheLockIsFreeWhileTheModelWorks) {
    // One gate reports that the request has arrived, the other holds back the reply. Both are
    // declared before the server, whose handler refers to them, so they are destroyed after it.
    Gate asked, answer;
    TestHTTPServer server([&](auto& exchange) {
        asked.open();
        answer.wait();
        exchange.reply(200, openAIReply("晚到的回答"));
    });
    provider(server.url("/v1"));
    start();
    std::optional<IPCResult> ran;
    std::thread runner([&] { ran = call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "要点总结"}); });
    ASSERT_TRUE(asked.wait());
    // The reply is released only after this call returns, so a service that held its lock during
    // the model call would hang here.
    EXPECT_TRUE(call(IPCMethod::status).status->appRunning);
    answer.open();
    // Joined before `ran` is read, since the other thread writes it.
    runner.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->output, "晚到的回答");
}

TEST_F(SkillRun, AnswersAreCutToTheLimitOnACharacterBoundary) {
    const auto limit = static_cast<size_t>(IPC::bodyLimit);
    std::string answer;
    // Captures the answer by reference, so each assignment below changes what the next run
    // receives.
    TestHTTPServer server([&](auto& exchange) { exchange.reply(200, openAIReply(answer)); });
    provider(server.url("/v1"));
    start();
    // Exactly at the limit: nothing is cut.
    answer = std::string(limit, 'a');
    auto whole = call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "要点总结"});
    EXPECT_EQ(whole.output->size(), limit);
    EXPECT_FALSE(whole.truncated);
    // 好 takes three bytes in UTF-8, so this answer is limit - 2 + 3 = limit + 1 bytes. A cut at
    // the limit would leave two bytes of the character, so all of it is dropped and limit - 2
    // bytes remain.
    answer = std::string(limit - 2, 'a') + "好";
    auto cut = call(IPCMethod::runSkill, {.id = meeting.uuid, .skill = "要点总结"});
    EXPECT_EQ(cut.output, std::string(limit - 2, 'a'));
    EXPECT_EQ(cut.truncated, true);
}

TEST_F(SkillRun, RefusalsComeBeforeAnythingIsSent) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("不该到这里")); });
    auto shared = library().addNote(
        {.title = "共享", .folder = notesFolder, .modified = 1, .body = body({"x"}), .participants = {"_friend"}});
    auto locked = library().addNote({.title = "加密", .folder = notesFolder, .modified = 1, .locked = true});
    addSkill("空的", {}, "{{nothing}}");
    addSkill("空白", {}, "");
    addSkill("长的", {}, "{{note.markdown}}");
    // Fills {{note.markdown}} with 3000 letters, which the service estimates at 1501 against the
    // limit of 1000 given to the provider below.
    addNote("很长", {std::string(3000, 'a')});
    struct Case {
        const char* name;
        IPCParams params;
        IPCFailure expected;
        // The cases are initialised by position, so one that changes a later flag has to spell out
        // those before it.
        bool withProvider = true;
        bool withKey = true;
        bool readOnly = false;
        bool withState = true;
    };
    const std::string invalid = "INVALID_ARGUMENT";
    const std::vector<Case> cases = {
        {"no state store",
         {.id = "会议", .skill = "要点总结"},
         {invalid, "模型功能没有准备好。"},
         true,
         true,
         false,
         false},
        {"no skill", {.id = "会议"}, {invalid, "缺少 Skill 名字。"}},
        {"blank skill", {.id = "会议", .skill = " "}, {invalid, "缺少 Skill 名字。"}},
        {"no id", {.skill = "要点总结"}, {invalid, "缺少笔记 id。"}},
        {"unknown skill", {.id = "会议", .skill = "不存在"}, {"NOT_FOUND", "找不到这个 Skill。"}},
        {"unknown note", {.id = "不存在", .skill = "要点总结"}, {"NOT_FOUND", "找不到笔记“不存在”。"}},
        {"unknown context note",
         {.id = "会议", .ids = std::vector<std::string>{"不存在"}, .skill = "要点总结"},
         {"NOT_FOUND", "找不到笔记“不存在”。"}},
        {"locked", {.id = locked.uuid, .skill = "要点总结"}, {"LOCKED", "这条笔记有密码，不能写入。"}},
        {"shared",
         {.id = shared.uuid, .skill = "要点总结"},
         {"SHARED_READONLY", "这是共享笔记，默认只读。确认要写入时请显式允许。"}},
        {"write-back in read-only mode",
         {.id = "会议", .skill = "口述日记整理"},
         {"READ_ONLY_MODE", "只读模式已打开，不能写入。请在菜单栏 Quorvel 里关掉只读模式。"},
         true,
         true,
         true},
        {"empty template", {.id = "会议", .skill = "空白"}, {invalid, "这个 Skill 没有指令。"}},
        {"no provider",
         {.id = "会议", .skill = "要点总结"},
         {invalid, "还没有配置模型。请在 Quorvel 设置里添加服务商，Key 只会写入钥匙串。"},
         false},
        {"no key",
         {.id = "会议", .skill = "要点总结"},
         {invalid, "还没有配置模型的 API Key。请在 Quorvel 设置里填写，Key 只会写入钥匙串。"},
         true,
         false},
        {"over the input limit",
         {.id = "很长", .skill = "长的"},
         {invalid, "这次请求超过模型的输入上限（估算 1501，上限 1000）。没有截断笔记，也没有发送。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database and secret store for each case, so no provider or key is left over from
        // the one before.
        state = std::make_shared<LLMState>(root / (std::string(c.name) + ".sqlite"));
        secrets = std::make_shared<FakeSecretStore>();
        if (c.withProvider) {
            provider(server.url("/v1"), 1000);
            // Leaves the provider configured but without its key, which has a refusal of its own.
            if (!c.withKey) secrets->remove("llm." + providerID);
        }
        readOnly = c.readOnly;
        auto parts = setup();
        if (!c.withState) parts.llm = nullptr;
        start(parts);
        EXPECT_EQ(failure(IPCMethod::runSkill, c.params), c.expected);
    }
    // Checked once after the loop: one request from any case would fail it.
    EXPECT_TRUE(server.requests().empty());
    // A template that is filled but stays without text of its own is still sent.
    start();
    // The provider and key of the last case are still in place. Resetting the flag keeps this run
    // independent of which case came last.
    readOnly = false;
    EXPECT_EQ(call(IPCMethod::runSkill, {.id = "会议", .skill = "空的"}).output, "不该到这里");
    EXPECT_EQ(userText(server.requests().at(0)), "{{nothing}}");
}

TEST_F(SkillRun, ModelFailuresReachTheCaller) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(401, R"({"error":"bad key"})"); });
    provider(server.url("/v1"));
    start();
    // The HTTP status reaches the message, but the server's own error text does not.
    EXPECT_EQ(failure(IPCMethod::runSkill, {.id = "会议", .skill = "要点总结"}),
              IPCFailure("LLM_FAILED", "模型请求失败（HTTP 401）。请检查 Key、模型和地址。"));

    auto completer = std::make_shared<FixedCompleter>();
    completer->fail = true;
    auto parts = setup();
    parts.completer = completer;
    start(parts);
    // The thrown text "socket closed" is replaced by a general message under the same code.
    EXPECT_EQ(failure(IPCMethod::runSkill, {.id = "会议", .skill = "要点总结"}),
              IPCFailure("LLM_FAILED", "模型请求没有完成。请检查网络后再试。"));
    EXPECT_EQ(completer->prompts.at(0).system, "");
    // The key travels with the prompt, so a completer needs no access to the secret store.
    EXPECT_EQ(completer->prompts.at(0).apiKey, "sk-test");
    // Covers both failures above: a request that brought no answer adds no usage.
    EXPECT_TRUE(state->usageTotals().empty());
}
