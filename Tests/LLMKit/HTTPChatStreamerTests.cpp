/*
 * Exercises the chat streamer from the request it builds to the events it yields, for both
 * provider styles. The body and header tests compare the built request directly, without a
 * network. The others run a local HTTP server whose handler plays the provider, and drain the
 * stream into an outcome holding the events received and the error that ended it, if there was
 * one. Gates and promises shared with the handler fix the order between server and reader where a
 * test depends on it; they are declared before the server so that they outlive it.
 */
#include <gtest/gtest.h>

#include <future>

#include "LLMKit/HTTPChatStreamer.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "LLMTestSupport.h"
#include "StreamOutcome.h"
#include "Tests/Support/TestHTTPServer.h"
#include "Tests/Support/Gate.h"

using namespace velloran;
using nlohmann::json;
using velloran::test::TestHTTPServer;

namespace {

// The 401 case below repeats this value literally in the provider's reply, so the two must stay
// the same for that case to show that the key does not reach the failure text.
constexpr const char* testKey = "sk-test-0815";

ChatMessage message(std::string role, std::string content) { return {std::move(role), std::move(content), {}, std::nullopt}; }

// The defaults feed expected values further down: "你好" is estimated at 3 input tokens, and
// "model-a" is the model reported when the provider names none. Changing either means changing
// those cases.
ChatRequest chat(LLMProviderKind kind, std::string baseURL, std::vector<ChatMessage> messages = {message("user", "你好")}) {
    return {std::move(messages), "model-a", "provider-1", kind, std::move(baseURL), testKey, LLMLimits::defaultContextTokens, {}};
}

// The idle limit is the part a test varies; 20 seconds keeps slow machines from tripping it by
// accident.
std::shared_ptr<const HTTPSession> session(std::chrono::milliseconds idle = std::chrono::seconds(20)) {
    return std::make_shared<const HTTPSession>(HTTPSession::Timeouts{idle, std::chrono::seconds(60)});
}

using Outcome = StreamOutcome<ChatEvent>;

Outcome streamed(const ChatRequest& request) { return drain(HTTPChatStreamer(session()).stream(request)); }

// The general failure text, without details, expected for broken JSON, a dropped connection, an
// idle timeout and a tool schema that cannot be parsed.
const std::string unfinished = "LLM_FAILED 模型请求没有完成。请检查网络后再试。";

// Two parts, so that a test can pause between them. The arguments come in three fragments, "",
// {"query":" and 周报"}, which join to {"query":"周报"}; one event ends in CRLF to mix line endings.
// Token usage comes in a late chunk with no choices, which also names a more exact model. The data
// after [DONE] is invalid JSON, so a streamer that read on would fail.
const char* openAIToolStream[] = {
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":"我来查一下"},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n",
    // Sent once the test has seen the first text.
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_Q1","type":"function","function":{"name":"search_notes","arguments":""}}]},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"query\":\""}}]},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\r\n\r\n"
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"周报\"}"}}]},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-9","object":"chat.completion.chunk","created":1726000000,"model":"gpt-4o-mini-2024-07-18","choices":[],"usage":{"prompt_tokens":120,"completion_tokens":33,"total_tokens":153}})"
    "\n\n"
    "data: [DONE]\n\n"
    "data: {never read\n\n",
};

// Usage is spread over two events: message_start gives 25 input tokens and a provisional 1 output
// token, and message_delta later gives 15, which replaces the 1. The error after message_stop
// would end the stream with a failure if it were read.
const char* anthropicStream =
    "event: message_start\n"
    R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"claude-x","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"output_tokens":1}}})"
    "\n\nevent: content_block_start\n"
    R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
    "\n\nevent: ping\n"
    R"(data: {"type": "ping"})"
    "\n\nevent: content_block_delta\n"
    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})"
    "\n\nevent: content_block_delta\n"
    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"!"}})"
    "\n\nevent: content_block_stop\n"
    R"(data: {"type":"content_block_stop","index":0})"
    "\n\nevent: message_delta\n"
    R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})"
    "\n\nevent: message_stop\n"
    R"(data: {"type":"message_stop"})"
    "\n\nevent: error\n"
    R"(data: {"type":"error","error":{"type":"overloaded_error","message":"never read"}})"
    "\n\n";

// Sends a body in pieces of a few bytes, cutting lines and characters apart.
void sendInPieces(TestHTTPServer::Exchange& exchange, std::string_view body, size_t size = 5) {
    // substr shortens the last piece to what is left. The size must not be 0, or the loop would
    // never advance.
    for (size_t at = 0; at < body.size(); at += size) exchange.chunk(body.substr(at, size));
}

}  // namespace

TEST(HTTPChatStreamerBody, OpenAIStyleCarriesToolsAndToolMessages) {
    auto request = chat(LLMProviderKind::openai, "https://api.example.com/v1",
                        {message("system", "规则"), message("user", "找周报"),
                         {"assistant", "", {{"call_1", "search_notes", R"({"query":"周报"})"}}, std::nullopt},
                         {"tool", "[]", {}, "call_1"}});
    request.tools = {{"search_notes", "搜索笔记", R"({"type":"object","properties":{"query":{"type":"string"}}})"}};
    // Comparing parsed JSON ignores the order of keys. The call's arguments stay a string, while
    // the tool's schema, given as text, must become a nested object.
    EXPECT_EQ(HTTPChatStreamer::body(request), json::parse(R"({
        "model": "model-a", "stream": true, "stream_options": {"include_usage": true},
        "messages": [
            {"role": "system", "content": "规则"},
            {"role": "user", "content": "找周报"},
            {"role": "assistant", "content": "", "tool_calls": [
                {"id": "call_1", "type": "function", "function": {"name": "search_notes", "arguments": "{\"query\":\"周报\"}"}}]},
            {"role": "tool", "content": "[]", "tool_call_id": "call_1"}],
        "tools": [{"type": "function", "function": {"name": "search_notes", "description": "搜索笔记",
                   "parameters": {"type": "object", "properties": {"query": {"type": "string"}}}}}]
    })"));
    request.tools.clear();
    // Without tools the key is left out, not sent as an empty array.
    EXPECT_FALSE(HTTPChatStreamer::body(request).contains("tools"));
}

TEST(HTTPChatStreamerBody, AnthropicStyleCarriesTextMessagesAndJoinedSystemOnly) {
    // Tool calls, the tool's result and the offered tools are all dropped in this style. "System"
    // with a capital matches no known role and is dropped too, while the two "system" messages are
    // joined by a blank line although the conversation lies between them.
    auto request = chat(LLMProviderKind::anthropic, "https://api.example.com",
                        {message("system", "A"), message("user", "问"),
                         {"assistant", "答", {{"call_1", "search_notes", "{}"}}, std::nullopt},
                         {"tool", "[]", {}, "call_1"}, message("System", "ignored"), message("system", "B")});
    request.tools = {{"search_notes", "搜索笔记", "{}"}};
    EXPECT_EQ(HTTPChatStreamer::body(request), json::parse(R"({
        "model": "model-a", "max_tokens": 4096, "stream": true, "system": "A\n\nB",
        "messages": [{"role": "user", "content": "问"}, {"role": "assistant", "content": "答"}]
    })"));
    EXPECT_FALSE(HTTPChatStreamer::body(chat(LLMProviderKind::anthropic, "https://x.example")).contains("system"));

    // Empty system messages keep their place in the join; only an empty result is left out.
    const std::pair<std::vector<std::string>, std::optional<std::string>> joins[] = {
        {{"", "B"}, "\n\nB"}, {{"A", "", "B"}, "A\n\n\n\nB"}, {{"", ""}, "\n\n"}, {{""}, std::nullopt},
    };
    // Contents are joined with "\n\n": "A", "" and "B" give A, two newlines, nothing, two more
    // newlines, B. Two empty messages therefore still give "\n\n", which is not empty and is sent.
    for (const auto& [contents, system] : joins) {
        auto joined = chat(LLMProviderKind::anthropic, "https://x.example", {message("user", "问")});
        for (const auto& content : contents) joined.messages.push_back(message("system", content));
        auto body = HTTPChatStreamer::body(joined);
        // The key is tested first because operator[] on a non-const JSON object would insert a
        // null, which does not convert to a string.
        EXPECT_EQ(body.contains("system") ? std::optional<std::string>(body["system"]) : std::nullopt, system);
    }
}

TEST(HTTPChatStreamerBody, KeyHeadersAreSentEvenWhenEmpty) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    auto openAI = chat(LLMProviderKind::openai, "https://api.example.com/v1");
    openAI.apiKey = "";
    auto request = HTTPChatStreamer::urlRequest(openAI);
    // In this style the base URL already contains /v1 and gains /chat/completions.
    EXPECT_EQ(request.url, "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(request.timeout, 120);
    // Headers are compared as an ordered list, so an extra, missing or moved header fails. With an
    // empty key the value keeps its trailing space.
    EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"}, {"Accept", "text/event-stream"},
                                        {"Authorization", "Bearer "}}));

    auto anthropic = chat(LLMProviderKind::anthropic, "https://api.example.com");
    anthropic.apiKey = "";
    EXPECT_EQ(HTTPChatStreamer::urlRequest(anthropic).headers,
              (Headers{{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}, {"x-api-key", ""},
                       {"anthropic-version", "2023-06-01"}}));
}

TEST(HTTPChatStreamer, StreamsTextAndToolCallsAsTheyArrive) {
    Gate firstTextSeen;
    TestHTTPServer server([&](auto& exchange) {
        exchange.startEvents();
        exchange.chunk(openAIToolStream[0]);
        // Holds back the rest of the answer until the reader has the first text, so a streamer
        // that waited for the complete body could not deliver that text in time.
        firstTextSeen.wait();
        sendInPieces(exchange, openAIToolStream[1]);
        exchange.end();
    });
    // The trailing slash must not double up: the target expected below is /v1/chat/completions.
    auto request = chat(LLMProviderKind::openai, server.url("/v1/"));
    request.tools = {{"search_notes", "搜索笔记", R"({"type":"object"})"}};
    // The streamer is a temporary that is gone after this statement, so the stream has to work
    // without it.
    auto stream = HTTPChatStreamer(session()).stream(request);

    // The first chunk's content is an empty string and yields no event, so the first event is the
    // second chunk's text.
    EXPECT_EQ(stream.next(), std::optional<ChatEvent>(text("我来查一下")));
    firstTextSeen.open();
    auto rest = drain(std::move(stream));
    EXPECT_FALSE(rest.error);
    // The fragments become one event with the joined arguments, delivered before the final one
    // with usage and model.
    EXPECT_EQ(rest.events, (std::vector<ChatEvent>{ChatToolCallsEvent{{{"call_Q1", "search_notes", R"({"query":"周报"})"}}},
                                                   ChatDoneEvent{120, 33, "gpt-4o-mini-2024-07-18"}}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + testKey);
    EXPECT_EQ(json::parse(requests[0].body), HTTPChatStreamer::body(request));
}

TEST(HTTPChatStreamer, StreamsAnAnthropicAnswerAndStopsAtMessageStop) {
    TestHTTPServer server([&](auto& exchange) {
        exchange.startEvents();
        sendInPieces(exchange, anthropicStream, 7);
        exchange.end();
    });
    auto outcome = streamed(chat(LLMProviderKind::anthropic, server.url()));
    EXPECT_FALSE(outcome.error);
    // The ping and the empty text of content_block_start yield nothing. The final event combines
    // 25 and the model from message_start with 15 from message_delta.
    EXPECT_EQ(outcome.events, (std::vector<ChatEvent>{text("Hello"), text("!"), ChatDoneEvent{25, 15, "claude-x"}}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Here the base URL has no /v1; the streamer adds it with the path.
    EXPECT_EQ(requests[0].target, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), testKey);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
}

TEST(HTTPChatStreamer, FallsBackToEstimatesWhenTheProviderIsSilent) {
    // The request's estimate: "你好" counts 3.
    struct Case {
        const char* body;
        std::vector<ChatEvent> events;
    };
    // In the first case the empty model name gives way to the requested "model-a", and usage is
    // estimated: 3 for "你好", 2 for "abc". In the second the provider's 7 is kept, the absent
    // output count is still estimated at 2, and the event counts although no blank line ends it.
    // The third holds just a comment, so there is no text and the output estimate is 0.
    const Case cases[] = {
        {"data: {\"model\":\"\",\"choices\":[{\"delta\":{\"content\":\"abc\"}}]}\n\n", {text("abc"), ChatDoneEvent{3, 2, "model-a"}}},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"abc\"}}],\"usage\":{\"prompt_tokens\":7}}", {text("abc"), ChatDoneEvent{7, 2, "model-a"}}},
        {": keep-alive\n\n", {ChatDoneEvent{3, 0, "model-a"}}},
    };
    for (const auto& c : cases) {
        TestHTTPServer server([&](auto& exchange) {
            exchange.startEvents();
            exchange.chunk(c.body);
            exchange.end();
        });
        auto outcome = streamed(chat(LLMProviderKind::openai, server.url()));
        EXPECT_FALSE(outcome.error) << c.body;
        EXPECT_EQ(outcome.events, c.events) << c.body;
    }
}

TEST(HTTPChatStreamer, RefusedStatusesAndBrokenStreams) {
    struct Case {
        const char* name;
        LLMProviderKind kind;
        std::function<void(TestHTTPServer::Exchange&)> reply;
        std::vector<ChatEvent> events;
        std::string failure;
    };
    // An empty failure means that the stream ended normally. The pair 299 and 300 marks the edge
    // of the accepted statuses: the 300 reply is refused although its body alone would be a
    // complete stream. Refused statuses report the number but not the provider's message.
    const Case cases[] = {
        {"401", LLMProviderKind::openai,
         [](auto& exchange) { exchange.reply(401, R"({"error":{"message":"Incorrect API key provided: sk-test-0815"}})"); },
         {}, "LLM_FAILED 模型请求失败（HTTP 401）。请检查 Key、模型和地址。"},
        {"300", LLMProviderKind::anthropic, [](auto& exchange) { exchange.reply(300, "data: [DONE]\n"); },
         {}, "LLM_FAILED 模型请求失败（HTTP 300）。请检查 Key、模型和地址。"},
        {"299", LLMProviderKind::openai, [](auto& exchange) { exchange.reply(299, "data: [DONE]\n", "text/event-stream"); },
         {ChatDoneEvent{3, 0, "model-a"}}, ""},
        {"broken JSON after text", LLMProviderKind::openai,
         [](auto& exchange) {
             exchange.startEvents();
             // The second event's JSON is cut off. Text delivered before it stays delivered, and
             // the failure follows it.
             exchange.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\ndata: {\"choices\":[{\"delta\n\n");
             exchange.end();
         },
         {text("半")}, unfinished},
        {"provider error in an OpenAI-style stream", LLMProviderKind::openai,
         [](auto& exchange) {
             exchange.startEvents();
             // Unlike the body of a refused status, the message of an error inside the stream is
             // shown to the user.
             exchange.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                            "data: {\"error\":{\"message\":\"The server had an error while processing your request.\",\"type\":\"server_error\"}}\n\n");
             exchange.end();
         },
         {text("a")}, "LLM_FAILED 模型返回错误：The server had an error while processing your request."},
        {"error event in an Anthropic-style stream", LLMProviderKind::anthropic,
         [](auto& exchange) {
             exchange.startEvents();
             exchange.chunk("event: error\ndata: {\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\", \"message\": \"Overloaded\"}}\n\n");
             exchange.end();
         },
         {}, "LLM_FAILED 模型返回错误：Overloaded"},
        {"connection dropped mid-stream", LLMProviderKind::anthropic,
         [](auto& exchange) {
             exchange.startEvents();
             exchange.chunk("event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n");
             // The handler returns without end(), in the middle of an event, so the answer must
             // not pass for a finished one.
             exchange.chunk("event: content_block_delta\ndata: {\"type\":\"content_blo");
         },
         {text("Hel")}, unfinished},
    };
    for (const auto& c : cases) {
        TestHTTPServer server(c.reply);
        auto outcome = streamed(chat(c.kind, server.url()));
        EXPECT_EQ(outcome.events, c.events) << c.name;
        EXPECT_EQ(outcome.failure(), c.failure) << c.name;
    }
}

TEST(HTTPChatStreamer, RefusesBeforeSendingWhatCannotBeSent) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, ": empty answer\n", "text/event-stream"); });

    // "abc" and "中" are estimated at 2 each, 4 together, so a limit of 4 fits exactly and the
    // request is sent.
    auto exact = chat(LLMProviderKind::openai, server.url(), {message("system", "abc"), message("user", "中")});
    exact.contextTokens = 4;
    EXPECT_FALSE(streamed(exact).error);
    EXPECT_EQ(server.requests().size(), 1u);

    auto over = exact;
    over.contextTokens = 3;
    // Both the size and the address are now wrong, and the size is reported first. Raising the
    // limit back to 4 below lets the address check show.
    over.baseURL = "ftp://example.com";
    EXPECT_EQ(streamed(over).failure(),
              "INVALID_ARGUMENT 这次对话超过模型的输入上限（估算 4，上限 3）。请减少引用的笔记，或开始新对话。");
    over.contextTokens = 4;
    EXPECT_EQ(streamed(over).failure(), "INVALID_ARGUMENT 模型地址必须是 http 或 https。");

    auto badTool = exact;
    // This schema is not JSON. The OpenAI-style body has to embed it as an object and cannot be
    // built; the Anthropic style leaves tools out, so the same request goes through below.
    badTool.tools = {{"search_notes", "搜索笔记", "type: object"}};
    EXPECT_EQ(streamed(badTool).failure(), unfinished);
    // Still the one request from the exact fit: none of the refused ones reached the server.
    EXPECT_EQ(server.requests().size(), 1u);

    badTool.kind = LLMProviderKind::anthropic;
    EXPECT_FALSE(streamed(badTool).error);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HTTPChatStreamer, StartsAtOnceAndDroppingTheStreamAbandonsTheRequest) {
    Gate requested;
    std::promise<bool> closed;
    TestHTTPServer server([&](auto& exchange) {
        requested.open();
        exchange.startEvents();
        exchange.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"第一段\"}}]}\n\n");
        closed.set_value(exchange.clientClosed());
    });
    {
        auto stream = HTTPChatStreamer(session()).stream(chat(LLMProviderKind::openai, server.url()));
        // Nothing has been read from the stream yet, so the request must have started by itself
        // and not on the first next().
        EXPECT_TRUE(requested.wait());
        EXPECT_EQ(stream.next(), std::optional<ChatEvent>(text("第一段")));
        stream.cancel();
        // After cancel() the reader gets an exception, which keeps a cancelled stream apart from
        // one that simply ended.
        EXPECT_THROW(stream.next(), ChatCancelled);
    }
    auto result = closed.get_future();
    // The stream has been cancelled and destroyed by now. The bounded wait turns a connection that
    // stays open into a failed assertion instead of an endless get().
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(HTTPChatStreamer, ASilentServerEndsTheStreamAfterTheIdleLimit) {
    std::promise<bool> closed;
    TestHTTPServer server([&](auto& exchange) {
        exchange.startEvents();
        exchange.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
        closed.set_value(exchange.clientClosed());
    });
    // With an idle limit of 200 ms, the silence after the first text ends the stream. The text
    // already received is kept, and the failure is the general one.
    auto outcome = drain(HTTPChatStreamer(session(std::chrono::milliseconds(200))).stream(chat(LLMProviderKind::openai, server.url())));
    EXPECT_EQ(outcome.events, std::vector<ChatEvent>{text("a")});
    EXPECT_EQ(outcome.failure(), unfinished);
    // The client must also close its connection after giving up, not just report the error.
    EXPECT_TRUE(closed.get_future().get());
}
