/*
 * Exercises a client that sends a prompt to a chat model in the OpenAI or the Anthropic dialect,
 * retries while the server is busy, and reads back text and token usage. The address and the
 * request body are checked through static functions without any network. Whole calls go through
 * complete(), either over HTTP to a local test server or over stub senders that return or throw
 * something fixed. Failures are caught by velloranError(), so that tests can compare code and
 * message. Where retries matter, a recording function replaces the pause, and the tests read its
 * list instead of waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include <nlohmann/json.hpp>

#include "LLMKit/HTTPLLMClient.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

// Every prompt carries this key unless a test replaces it, and the header checks compare against
// it.
constexpr const char* clientKey = "sk-test-4711";

// The default texts matter: the estimated input count of 3 in the usage tests comes from an empty
// system text and this user text, so changing either changes those expectations.
LLMPrompt prompt(LLMProviderKind kind, std::string baseURL, std::string system = "", std::string user = "你好") {
    return {std::move(system), std::move(user), "model-a", "provider-1", kind, std::move(baseURL), clientKey,
            LLMLimits::defaultContextTokens};
}

// Runs the action and hands back the VelloranError it threw. Any other outcome is recorded as a
// test failure and gives an error with empty code and message, so the caller's comparisons still
// run instead of the test aborting here.
VelloranError velloranError(const std::function<void()>& action) {
    try {
        action();
    } catch (const VelloranError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a VelloranError: " << error.what();
        return {"", ""};
    }
    ADD_FAILURE() << "nothing was thrown";
    return {"", ""};
}

// Each call makes a new session, so no two clients here share one.
std::shared_ptr<const HTTPSession> testSession() {
    return std::make_shared<const HTTPSession>(HTTPSession::Timeouts{std::chrono::seconds(20), std::chrono::seconds(60)});
}

// Answers with a fixed reply, for reading replies without a server.
class FixedSender : public HTTPSending {
public:
    explicit FixedSender(HTTPReply reply) : reply_(std::move(reply)) {}
    // Ignores both the request and the stop check and returns a copy, so one client can be asked
    // repeatedly, as the check of bodies without JSON does.
    HTTPReply send(const HTTPRequest&, const HTTPSession::Cancelled&) const override { return reply_; }

private:
    HTTPReply reply_;
};

// The model named here differs on purpose from the prompt's "model-a": a completion must report
// the model that was asked for. The usage of 19 and 10 is what the completion must carry.
const char* openAIReply = R"({"id":"chatcmpl-1","object":"chat.completion","created":1741569952,"model":"gpt-4o-2024-08-06",
  "choices":[{"index":0,"message":{"role":"assistant","content":"收到","refusal":null,"annotations":[]},"logprobs":null,"finish_reason":"stop"}],
  "usage":{"prompt_tokens":19,"completion_tokens":10,"total_tokens":29},"service_tier":"default"})";

}  // namespace

// Blanks, tabs and line breaks around the address and slashes at its end are dropped, then only
// the part of the path that is still lacking is added. For Anthropic, a bare host gains
// /v1/messages, an address ending in /v1 gains /messages, and one already ending in /messages
// stays as it is. Upper and lower case are kept.
TEST(HTTPLLMClientEndpoint, DerivesTheEndpointFromTheBaseURL) {
    struct Case {
        LLMProviderKind kind;
        const char* base;
        const char* endpoint;
    };
    const Case cases[] = {
        {LLMProviderKind::openai, "https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
        {LLMProviderKind::openai, " https://api.example.com/v1///\n", "https://api.example.com/v1/chat/completions"},
        {LLMProviderKind::openai, "\thttps://api.example.com/v1\t", "https://api.example.com/v1/chat/completions"},
        {LLMProviderKind::openai, "https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions"},
        {LLMProviderKind::openai, "HTTPS://API.Example.com/V1", "HTTPS://API.Example.com/V1/chat/completions"},
        {LLMProviderKind::anthropic, "https://api.example.com", "https://api.example.com/v1/messages"},
        {LLMProviderKind::anthropic, "https://api.example.com/", "https://api.example.com/v1/messages"},
        {LLMProviderKind::anthropic, "https://api.example.com/v1//", "https://api.example.com/v1/messages"},
        {LLMProviderKind::anthropic, "https://api.example.com/v1/messages/", "https://api.example.com/v1/messages"},
        {LLMProviderKind::anthropic, "http://127.0.0.1:8080/proxy/messages", "http://127.0.0.1:8080/proxy/messages"},
    };
    for (const auto& c : cases) EXPECT_EQ(HTTPLLMClient::endpoint(prompt(c.kind, c.base)), c.endpoint) << c.base;

    // An address that is empty or blank, lacks a scheme, uses one other than http or https, or has
    // a space inside the host is refused with one and the same error. Only blanks at the ends are
    // forgiven.
    for (const char* base : {"", "   ", "api.example.com/v1", "ftp://api.example.com", "file:///etc/passwd",
                             "https://exa mple.com"}) {
        auto error = velloranError([&] { HTTPLLMClient::endpoint(prompt(LLMProviderKind::openai, base)); });
        EXPECT_EQ(error.code, "INVALID_ARGUMENT") << base;
        EXPECT_EQ(error.message, "模型地址必须是 http 或 https。") << base;
    }
}

TEST(HTTPLLMClientRequest, WritesEachDialectsBody) {
    auto openAI = HTTPLLMClient::request(prompt(LLMProviderKind::openai, "https://api.example.com/v1", "", "hi"));
    EXPECT_EQ(openAI.method, "POST");
    EXPECT_EQ(openAI.timeout, 120);
    // Comparing the whole list also fixes the order of the headers and rules out extra ones.
    EXPECT_EQ(openAI.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + clientKey}}));
    // Both sides are parsed first, so key order and spacing do not count. Equality of the whole
    // body also shows that an empty system text adds no message and that this dialect gets no
    // max_tokens.
    EXPECT_EQ(nlohmann::json::parse(openAI.body),
              nlohmann::json::parse(R"({"model":"model-a","messages":[{"role":"user","content":"hi"}]})"));

    // A system text of one space is still sent as it stands: only an empty one is left out, as the
    // last check of this test shows.
    auto anthropic = HTTPLLMClient::request(prompt(LLMProviderKind::anthropic, "https://api.example.com", " ", "hi"));
    EXPECT_EQ(anthropic.headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Content-Type", "application/json"}, {"x-api-key", clientKey}, {"anthropic-version", "2023-06-01"}}));
    EXPECT_EQ(nlohmann::json::parse(anthropic.body),
              nlohmann::json::parse(
                  R"({"model":"model-a","max_tokens":4096,"system":" ","messages":[{"role":"user","content":"hi"}]})"));

    // In this dialect the system text travels as the first message; the Anthropic body has a field
    // of its own for it.
    auto withSystem = HTTPLLMClient::request(prompt(LLMProviderKind::openai, "https://api.example.com/v1", "规则", "hi"));
    EXPECT_EQ(nlohmann::json::parse(withSystem.body)["messages"][0],
              nlohmann::json::parse(R"({"role":"system","content":"规则"})"));
    auto noSystem = HTTPLLMClient::request(prompt(LLMProviderKind::anthropic, "https://api.example.com"));
    EXPECT_FALSE(nlohmann::json::parse(noSystem.body).contains("system"));
}

TEST(HTTPLLMClient, SendsToTheServerAndReadsTheAnswer) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply); });
    HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()));
    auto completion = client.complete(prompt(LLMProviderKind::openai, server.url("/v1"), "a", "b"), {});
    // The text and both counts come from the reply, the model name from the prompt.
    EXPECT_EQ(completion, (LLMCompletion{"收到", 19, 10, "model-a"}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + clientKey);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // One message for the system text "a" and one for the user text "b".
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["messages"].size(), 2u);
}

TEST(HTTPLLMClient, RefusesAPromptAboveTheInputLimitBeforeSending) {
    TestHTTPServer server([](auto& exchange) {
        exchange.reply(200, R"({"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":3,"output_tokens":1}})");
    });
    HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()));
    auto exact = prompt(LLMProviderKind::anthropic, server.url(), "a", "中");  // 1 + 2
    // A prompt that exactly fills the limit still goes out: 3 estimated tokens against a limit of
    // 3.
    exact.contextTokens = 3;
    EXPECT_EQ(client.complete(exact, {}).text, "ok");

    exact.contextTokens = 2;
    // With an unusable address as well, the error tells which check comes first: the limit is
    // compared before the address is looked at, otherwise the message would be about the address.
    exact.baseURL = "not a url";
    auto error = velloranError([&] { client.complete(exact, {}); });
    EXPECT_EQ(error.code, "INVALID_ARGUMENT");
    EXPECT_EQ(error.message, "这次请求超过模型的输入上限（估算 3，上限 2）。没有截断笔记，也没有发送。");
    // The one request is that of the first call; the refused prompt did not reach the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HTTPLLMClient, RetriesBusyAndFailingServersWithGrowingPauses) {
    struct Case {
        // What the server answers, one status per request. A row must list exactly as many as the
        // client makes attempts.
        std::vector<int> statuses;
        // The seconds the client asks to wait, one entry between two attempts and none after the
        // last.
        std::vector<double> pauses;
        const char* message;  // nullptr: the answer arrives
    };
    // Status 429 and the 5xx codes are tried again, up to three attempts in all, with pauses of 1
    // and then 2 seconds. Any other failing status ends the call at once: in {500, 401} the first
    // is retried after 1 second and the second is final. The message follows the last status, and
    // its advice differs between the two groups.
    const Case cases[] = {
        {{429, 429, 429}, {1.0, 2.0}, "模型请求失败（HTTP 429）。请检查网络、Key 和地址后再试。"},
        {{502, 500, 599}, {1.0, 2.0}, "模型请求失败（HTTP 599）。请检查网络、Key 和地址后再试。"},
        {{503, 200}, {1.0}, nullptr},
        {{429, 503, 200}, {1.0, 2.0}, nullptr},
        {{500, 401}, {1.0}, "模型请求失败（HTTP 401）。请检查 Key、模型和地址。"},
        {{404}, {}, "模型请求失败（HTTP 404）。请检查 Key、模型和地址。"},
        {{302}, {}, "模型请求失败（HTTP 302）。请检查 Key、模型和地址。"},
    };
    for (const auto& c : cases) {
        // Guards the queue, which the server's handler changes while the client is running.
        std::mutex mutex;
        std::deque<int> statuses(c.statuses.begin(), c.statuses.end());
        TestHTTPServer server([&](auto& exchange) {
            int status;
            {
                std::lock_guard lock(mutex);
                status = statuses.front();
                statuses.pop_front();
            }
            // The error body holds a detail that must not surface: the messages below are compared
            // whole and contain only the status.
            exchange.reply(status, status == 200 ? openAIReply : R"({"error":{"message":"secret detail"}})");
        });
        std::vector<double> pauses;
        // Records the pause and returns immediately, so the retries take no real time.
        HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()),
                             [&](double seconds) { pauses.push_back(seconds); });
        auto request = prompt(LLMProviderKind::openai, server.url("/v1"));
        if (c.message) {
            auto error = velloranError([&] { client.complete(request, {}); });
            EXPECT_EQ(error.code, "LLM_FAILED");
            EXPECT_EQ(error.message, c.message);
        } else {
            EXPECT_EQ(client.complete(request, {}).text, "收到");
        }
        EXPECT_EQ(pauses, c.pauses);
        // Shows that each listed status was used up and that no further attempt followed.
        EXPECT_EQ(server.requests().size(), c.statuses.size());
    }
}

TEST(HTTPLLMClient, ANetworkFailureEndsTheCallWithoutFurtherAttempts) {
    std::atomic<int> calls = 0;
    TestHTTPServer server([&](auto& exchange) {
        // Only the first request gets a reply. The 503 leads to a second attempt, and that one
        // fails in the connection itself, which is not retried: hence one pause, two requests and
        // the network message instead of an HTTP status.
        if (calls++ == 0) exchange.reply(503, "");
        // The second connection is closed without a reply.
    });
    std::vector<double> pauses;
    HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()),
                         [&](double seconds) { pauses.push_back(seconds); });
    auto error = velloranError([&] { client.complete(prompt(LLMProviderKind::anthropic, server.url()), {}); });
    EXPECT_EQ(error.code, "LLM_FAILED");
    EXPECT_EQ(error.message, "模型请求没有完成。请检查网络后再试。");
    EXPECT_EQ(pauses, std::vector<double>{1.0});
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HTTPLLMClient, AStoppedCallGivesUpOnAServerThatNeverAnswersAndTriesNoMore) {
    // Atomic because the stopper thread sets it while the calling thread reads it through the stop
    // check.
    std::atomic<bool> stop = false;
    Gate asked, closed;
    TestHTTPServer silent([&](auto& exchange) {
        asked.open();
        if (exchange.clientClosed()) closed.open();
    });
    HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()));
    // Waits until the request has reached the server, so that the stop falls into a running
    // request and not before it.
    std::thread stopper([&] {
        if (asked.wait()) stop = true;
    });
    auto stopped = [&] { return stop.load(); };
    EXPECT_EQ(velloranError([&] { client.complete(prompt(LLMProviderKind::openai, silent.url("/v1")), stopped); }).message,
              "模型请求没有完成。请检查网络后再试。");
    // The thread uses locals of this test and has to be joined before they go away; destroying a
    // joinable thread would end the program.
    stopper.join();
    EXPECT_TRUE(closed.wait()) << "the request is closed";

    // Stopped while the model is busy: no second attempt after the pause.
    class BusyModel : public HTTPSending {
    public:
        HTTPReply send(const HTTPRequest&, const HTTPSession::Cancelled&) const override {
            ++sent;
            return {503, ""};
        }
        // Mutable because send() is const but has to count its calls.
        mutable int sent = 0;
    };
    auto model = std::make_unique<BusyModel>();
    // Taken before the pointer is moved into the client. Moving it does not move the object, so
    // the reference holds as long as the client lives.
    auto& busy = *model;
    std::vector<double> pauses;
    HTTPLLMClient patient(std::move(model), [&](double seconds) { pauses.push_back(seconds); });
    // False until the first request has been sent, true from then on, so exactly one attempt gets
    // through.
    auto stopAfterOne = [&] { return busy.sent > 0; };
    EXPECT_EQ(velloranError([&] { patient.complete(prompt(LLMProviderKind::openai, "https://api.example.com/v1"), stopAfterOne); }).message,
              "模型请求没有完成。请检查网络后再试。");
    // The stop is noticed before the first pause is even asked for, although a 503 would otherwise
    // be retried after 1 second.
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(busy.sent, 1);
}

TEST(HTTPLLMClient, ASendersOwnFailurePassesThroughUnchanged) {
    class TimedOutSender : public HTTPSending {
    public:
        HTTPReply send(const HTTPRequest&, const HTTPSession::Cancelled&) const override {
            // The text differs from the client's own network message, so an error that was caught
            // and replaced on the way would show. Such an error is not retried either.
            throw VelloranError::llmFailed("模型请求超时。请检查网络后再试。");
        }
    };
    std::vector<double> pauses;
    HTTPLLMClient client(std::make_unique<TimedOutSender>(), [&](double seconds) { pauses.push_back(seconds); });
    auto error = velloranError([&] { client.complete(prompt(LLMProviderKind::openai, "https://api.example.com/v1"), {}); });
    EXPECT_EQ(error.code, "LLM_FAILED");
    EXPECT_EQ(error.message, "模型请求超时。请检查网络后再试。");
    EXPECT_TRUE(pauses.empty());
}

TEST(HTTPLLMClient, AKeyWithALineBreakIsNeverSent) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply); });
    HTTPLLMClient client(std::make_unique<URLSessionHTTPSender>(testSession()));
    auto request = prompt(LLMProviderKind::openai, server.url("/v1"));
    // Written raw into the Authorization header, the line break would end it and start a second
    // header. The call has to fail before anything goes out, with the same message as a failed
    // connection.
    request.apiKey = "sk-test\r\nX-Injected: 1";
    auto error = velloranError([&] { client.complete(request, {}); });
    EXPECT_EQ(error.message, "模型请求没有完成。请检查网络后再试。");
    EXPECT_TRUE(server.requests().empty());
}

// Text parts are joined in order and other parts skipped, so "ab" and "cd" give "abcd". Fractions
// are cut towards zero: 12.7 becomes 12 and -3.9 becomes -3. A count that is absent, not a number
// or as large as 1e300 is replaced by the estimate. Blanks around an answer are kept, and an empty
// text is a valid answer with 0 output tokens.
TEST(HTTPLLMClient, ReadsAnswersAndUsageOfBothDialects) {
    struct Case {
        LLMProviderKind kind;
        const char* body;
        LLMCompletion completion;
    };
    // "abcd" is estimated at 2 tokens; the prompt (empty system, "你好") at 3.
    const Case cases[] = {
        {LLMProviderKind::anthropic,
         R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-other","content":[{"type":"thinking","thinking":"…","signature":"x"},{"type":"text","text":"ab"},{"type":"tool_use","id":"toolu_1","name":"f","input":{}},{"type":"text","text":"cd"}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":2095,"output_tokens":503}})",
         {"abcd", 2095, 503, "model-a"}},
        {LLMProviderKind::anthropic, R"({"content":[{"type":"text","text":"abcd"}]})", {"abcd", 3, 2, "model-a"}},
        {LLMProviderKind::anthropic, R"({"content":[{"type":"text","text":""}],"usage":{"input_tokens":"7","output_tokens":null}})",
         {"", 3, 0, "model-a"}},
        {LLMProviderKind::openai, R"({"choices":[{"message":{"content":"abcd"}}],"usage":{"prompt_tokens":12.7,"completion_tokens":-3.9}})",
         {"abcd", 12, -3, "model-a"}},
        {LLMProviderKind::openai, R"({"choices":[{"message":{"content":" abcd\n"}}],"usage":[]})", {" abcd\n", 3, 3, "model-a"}},
        {LLMProviderKind::openai, R"({"choices":[{"message":{"content":""}}],"usage":{"prompt_tokens":1e300}})", {"", 3, 0, "model-a"}},
    };
    for (const auto& c : cases) {
        HTTPLLMClient client(std::make_unique<FixedSender>(HTTPReply{200, c.body}));
        EXPECT_EQ(client.complete(prompt(c.kind, "https://api.example.com/v1"), {}), c.completion) << c.body;
    }
}

TEST(HTTPLLMClient, RepliesWithoutAnAnswer) {
    // Valid JSON without a usable text. One entry of the wrong type spoils the whole list: the
    // text "a" beside the bare string "b" is not returned.
    const std::pair<LLMProviderKind, const char*> noText[] = {
        {LLMProviderKind::anthropic, R"({"content":[{"type":"tool_use","id":"toolu_1","name":"f","input":{}}]})"},
        {LLMProviderKind::anthropic, R"({"content":[{"type":"text","text":"a"}, "b"]})"},
        {LLMProviderKind::anthropic, R"({"content":"text"})"},
        {LLMProviderKind::anthropic, R"([{"type":"text","text":"a"}])"},
        {LLMProviderKind::openai, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[]}}]})"},
        {LLMProviderKind::openai, R"({"choices":[]})"},
        {LLMProviderKind::openai, R"({"error":{"message":"x"}})"},
    };
    for (const auto& [kind, body] : noText) {
        HTTPLLMClient client(std::make_unique<FixedSender>(HTTPReply{200, body}));
        auto error = velloranError([&] { client.complete(prompt(kind, "https://api.example.com/v1"), {}); });
        EXPECT_EQ(error.code, "LLM_FAILED") << body;
        EXPECT_EQ(error.message, "模型没有返回正文。") << body;
    }

    // A body that is not JSON is the reader's own error.
    for (const char* body : {"upstream connect error", "\"text\""}) {
        HTTPLLMClient client(std::make_unique<FixedSender>(HTTPReply{200, body}));
        auto call = [&] { client.complete(prompt(LLMProviderKind::openai, "https://api.example.com/v1"), {}); };
        // This accepts any std::exception, so the call is made a second time to make sure that it
        // is not a VelloranError.
        EXPECT_THROW(call(), std::exception);
        try {
            call();
        } catch (const VelloranError&) {
            ADD_FAILURE() << body;
        } catch (const std::exception&) {
        }
    }
}
