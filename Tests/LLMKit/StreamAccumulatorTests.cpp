/*
 * Tests the path from raw network chunks to chat events. A splitter cuts chunks into lines, and an
 * accumulator for the OpenAI or the Anthropic stream format takes one line at a time, returns the
 * events that line completes, and keeps model, token counts, unfinished tool calls and the end
 * flag between lines. Because of that state, the order of lines matters, and the tests often go on
 * feeding the same accumulator to see what a later line replaces. An error reported by the
 * provider surfaces as VelloranError, a malformed payload as some other exception.
 */
#include <gtest/gtest.h>

#include "LLMKit/AnthropicStreamAccumulator.h"
#include "LLMKit/OpenAIStreamAccumulator.h"
#include "LLMKit/StreamLine.h"
#include "LLMTestSupport.h"
#include "NoteKitCore/Document/VelloranError.h"

using namespace velloran;

namespace {

// Joins the events of all lines into one list, so it no longer shows which line produced which
// event. An exception from feed passes through to the caller.
template <typename Accumulator>
std::vector<ChatEvent> feedAll(Accumulator& accumulator, const std::vector<std::string>& lines) {
    std::vector<ChatEvent> events;
    for (const auto& line : lines) {
        for (auto& event : accumulator.feed(line)) events.push_back(std::move(event));
    }
    return events;
}

// Returns the VelloranError that the line provokes. If nothing is thrown, the failure is recorded
// and an empty error returned, so the caller's comparisons still run; an exception of another type
// passes through.
template <typename Accumulator>
VelloranError llmError(Accumulator& accumulator, const std::string& line) {
    try {
        accumulator.feed(line);
    } catch (const VelloranError& error) {
        return error;
    }
    ADD_FAILURE() << "no VelloranError for " << line;
    return {"", ""};
}

ChatEvent calls(std::vector<ToolCall> value) { return ChatToolCallsEvent{std::move(value)}; }

}  // namespace

TEST(StreamLineSplitter, CutsChunksAtEveryLineEnding) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A carriage return at the end of one chunk and a line feed at the start of the next are one
    // line ending, so "a\r" and "\ndata: b" give no empty line between them. In "a\r", "\r\n", "b"
    // the second return starts a new ending, which yields one empty line.
    const Case cases[] = {
        {{"data: a\n\ndata: b\n"}, {"data: a", "", "data: b"}},
        {{"da", "ta: a\r", "\ndata: b\r\n"}, {"data: a", "data: b"}},
        {{"a\rb\r\rc"}, {"a", "b", "", "c"}},
        {{"a\r", "\r\n", "b"}, {"a", "", "b"}},
        {{"中", "文\n"}, {"中文"}},
    };
    for (const auto& c : cases) {
        StreamLine::Splitter splitter;
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks) {
            for (auto& line : splitter.feed(chunk)) lines.push_back(line);
        }
        // Text after the last line ending comes out only here. If the input ended with a line
        // ending there is nothing left, and no empty line is added.
        if (auto last = splitter.finish()) lines.push_back(*last);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(OpenAIStreamAccumulator, DoneMarkerNeedsTheExactDataPrefix) {
    // The prefix must stand at the start of the line in lower case, while blanks on either side of
    // the marker do not matter.
    const std::pair<const char*, bool> cases[] = {
        {"data:[DONE]", true},   {"data:   [DONE]", true}, {"data: [DONE]\t\t", true},
        {" data: [DONE]", false}, {"DATA: [DONE]", false}, {"event: done", false},
    };
    for (const auto& [line, finished] : cases) {
        OpenAIStreamAccumulator accumulator;
        EXPECT_TRUE(accumulator.feed(line).empty());
        EXPECT_EQ(accumulator.finished(), finished) << line;
    }
}

TEST(OpenAIStreamAccumulator, ReadsTextModelAndUsageOfADocumentedStream) {
    OpenAIStreamAccumulator accumulator;
    // The first chunk's empty content makes no event, so "你好" is the only one. The model name
    // changes with the second chunk, and the counts arrive in a chunk whose choices are empty,
    // after the null usages.
    auto events = feedAll(accumulator, {
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}],"usage":null})",
        "",
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini-2024","choices":[{"index":0,"delta":{"content":"你好"},"logprobs":null,"finish_reason":null}],"usage":null})",
        "",
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini-2024","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}],"usage":null})",
        "",
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini-2024","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})",
        "",
        "data: [DONE]",
    });
    EXPECT_EQ(events, std::vector<ChatEvent>{text("你好")});
    EXPECT_EQ(accumulator.model(), "gpt-4o-mini-2024");
    EXPECT_EQ(accumulator.inputTokens(), 9);
    EXPECT_EQ(accumulator.outputTokens(), 2);
    EXPECT_TRUE(accumulator.finished());

    // Every usage object replaces both counts; every named model replaces the model, "" included.
    feedAll(accumulator, {R"(data: {"model":"","usage":{"prompt_tokens":12.7}})"});
    EXPECT_EQ(accumulator.model(), "");
    EXPECT_EQ(accumulator.inputTokens(), 12);
    EXPECT_EQ(accumulator.outputTokens(), std::nullopt);
    // A usage that is not an object leaves the counts alone, and a null content makes no event.
    feedAll(accumulator, {R"(data: {"usage":"none"})", R"(data: {"choices":[{"delta":{"content":null}}]})"});
    EXPECT_EQ(accumulator.inputTokens(), 12);
}

TEST(OpenAIStreamAccumulator, AssemblesToolCallsFromFragments) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<ChatEvent> events;
    };
    // Fragments are gathered per index and their arguments joined: `{"query":` and `"周报"}` become
    // one JSON text. The finish reason delivers the calls, and [DONE] delivers what is still
    // pending, so after a finish reason it adds nothing. Calls come out by index, not arrival; a
    // missing id becomes "call_" plus the index, and missing arguments become "{}". A finish
    // reason that comes too early waits for the next call, "d", and is then used up, so "e" stays
    // undelivered.
    const Case cases[] = {
        {"three chunks, then [DONE] adds nothing",
         {R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"call_abc","type":"function","function":{"name":"search_notes","arguments":"{\"query\":"}}]},"finish_reason":null}]})",
          R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"周报\"}"}}]},"finish_reason":null}]})",
          R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})", "data: [DONE]"},
         {calls({{"call_abc", "search_notes", R"({"query":"周报"})"}})}},
        {"ordered by index, missing ids and arguments filled",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"read_note"}}]}}]})",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"search_notes","arguments":"{}"}}]}}]})",
          "data: [DONE]"},
         {calls({{"call_0", "search_notes", "{}"}, {"call_1", "read_note", "{}"}})}},
        {"first name wins, later id wins, no index means 0",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"read_note","arguments":""}}]}}]})",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"search_notes","arguments":"{\"id\":1}"}}]}}]})",
          R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
         {calls({{"b", "read_note", R"({"id":1})"}})}},
        {"text comes before the calls of the same chunk",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"x","arguments":"{}"}}]}}]})",
          R"(data: {"choices":[{"delta":{"content":"好的"},"finish_reason":"tool_calls"}]})"},
         {text("好的"), calls({{"c", "x", "{}"}})}},
        {"a finish reason before any call flushes the next chunk that brings one",
         {R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
          R"(data: {"choices":[]})",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"d","function":{"name":"x"}}]}}]})",
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"e","function":{"name":"y"}}]}}]})"},
         {calls({{"d", "x", "{}"}})}},
        {"fragments without a finish reason or [DONE] are never delivered",
         {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"f","function":{"name":"x"}}]}}]})"},
         {}},
    };
    for (const auto& c : cases) {
        // A fresh accumulator for each case, since pending fragments or a waiting finish reason
        // would leak into the next.
        OpenAIStreamAccumulator accumulator;
        EXPECT_EQ(feedAll(accumulator, c.lines), c.events) << c.name;
    }
}

TEST(OpenAIStreamAccumulator, ProviderErrorsAndBrokenPayloads) {
    OpenAIStreamAccumulator accumulator;
    // Sets a known model, so that the next check can show that a chunk with an error does not
    // replace it by "m2".
    feedAll(accumulator, {R"(data: {"model":"m1","choices":[]})"});

    auto error = llmError(accumulator, R"(data: {"model":"m2","error":{"message":"Rate limit reached","type":"requests"}})");
    EXPECT_EQ(error.code, "LLM_FAILED");
    EXPECT_EQ(error.message, "模型返回错误：Rate limit reached");
    EXPECT_EQ(accumulator.model(), "m1");
    // An error object without a message falls back to the text for an unknown error.
    EXPECT_EQ(llmError(accumulator, R"(data: {"error":{"code":500}})").message, "模型返回错误：未知错误");

    // An error member that is not an object is no error.
    EXPECT_EQ(feedAll(accumulator, {R"(data: {"error":"x","choices":[{"delta":{"content":"a"}}]})"}),
              std::vector<ChatEvent>{text("a")});
    // A top-level array is valid JSON but not an object; it is ignored without an exception,
    // although the object inside it would give text.
    EXPECT_TRUE(accumulator.feed(R"(data: [{"choices":[{"delta":{"content":"a"}}]}])").empty());

    // After the prefix there must be JSON or the exact marker, so "[done]" in lower case is a
    // broken payload. Strings, numbers and null parse as JSON but are refused too, unlike the
    // array above.
    for (const char* line : {"data:", "data:   ", R"(data: "text")", "data: 42", "data: null", "data: {\"a\":",
                             "data: [done]"}) {
        EXPECT_THROW(accumulator.feed(line), std::exception) << line;
        // EXPECT_THROW cannot tell the exception types apart if VelloranError is itself a
        // std::exception. The line is therefore fed again, with the more specific handler first.
        try {
            accumulator.feed(line);
        } catch (const VelloranError&) {
            ADD_FAILURE() << "a broken payload is the parser's error: " << line;
        } catch (const std::exception&) {
        }
    }
    EXPECT_FALSE(accumulator.finished());
}

TEST(AnthropicStreamAccumulator, ReadsTextAndUsageOfADocumentedStream) {
    AnthropicStreamAccumulator accumulator;
    // The "event:" lines give nothing; the type inside the payload decides. The empty text delta
    // and the partial JSON of a tool make no event. The output count of 1 from message_start is
    // replaced by 15 from message_delta, and the next message_delta, which has no usage, keeps the
    // 15; its "model" is ignored as well.
    auto events = feedAll(accumulator, {
        "event: message_start",
        R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"claude-x","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"output_tokens":1}}})",
        "",
        "event: content_block_start",
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        "",
        "event: ping",
        R"(data: {"type": "ping"})",
        "",
        "event: content_block_delta",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"你好"}})",
        "",
        "event: content_block_delta",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\": \"a"}})",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"！"}})",
        "",
        "event: content_block_stop",
        R"(data: {"type":"content_block_stop","index":0})",
        "",
        "event: message_delta",
        R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})",
        R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"model":"other"})",
        "",
        "event: message_stop",
        R"(data: {"type":"message_stop"})",
    });
    EXPECT_EQ(events, (std::vector<ChatEvent>{text("你好"), text("！")}));
    EXPECT_EQ(accumulator.model(), "claude-x");
    EXPECT_EQ(accumulator.inputTokens(), 25);
    EXPECT_EQ(accumulator.outputTokens(), 15);
    EXPECT_TRUE(accumulator.finished());

    // A new message_start begins the input count afresh: without a usage object the earlier 25 is
    // cleared, not kept.
    feedAll(accumulator, {R"(data: {"type":"message_start","message":{"model":"claude-y"}})"});
    EXPECT_EQ(accumulator.model(), "claude-y");
    EXPECT_EQ(accumulator.inputTokens(), std::nullopt);
}

TEST(AnthropicStreamAccumulator, ErrorEventsAndBrokenPayloads) {
    AnthropicStreamAccumulator accumulator;
    EXPECT_EQ(llmError(accumulator, R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})").message,
              "模型返回错误：Overloaded");
    EXPECT_EQ(llmError(accumulator, R"(data: {"type":"error"})").message, "模型返回错误：未知错误");
    // Neither a message_stop wrapped in an array nor an object without a type has an effect, so
    // the stream still counts as unfinished below.
    EXPECT_TRUE(accumulator.feed(R"(data: [{"type":"message_stop"}])").empty());
    EXPECT_TRUE(accumulator.feed(R"(data: {"message":"no type"})").empty());
    EXPECT_FALSE(accumulator.finished());
    // An empty payload and a bare string throw, even when the string spells the name of an event
    // type.
    for (const char* line : {"data:", R"(data: "message_stop")"}) EXPECT_THROW(accumulator.feed(line), std::exception);
}
