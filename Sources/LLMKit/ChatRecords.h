#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LLMKit/LLMProvider.h"

namespace velloran {

// One tool call a model asks for; `arguments` is the model's JSON text, never parsed here.
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;

    bool operator==(const ToolCall&) const = default;
};

// One tool offered to a model; `parameters` is the JSON text of a JSON Schema.
struct ToolSpec {
    std::string name;
    std::string description;
    std::string parameters;

    bool operator==(const ToolSpec&) const = default;
};

struct ChatMessage {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    std::vector<ToolCall> toolCalls;
    std::optional<std::string> toolCallID;  // on a "tool" message: the call it answers

    bool operator==(const ChatMessage&) const = default;
};

struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::string model;
    std::string providerID;
    LLMProviderKind kind = LLMProviderKind::openai;
    std::string baseURL;
    std::string apiKey;
    int64_t contextTokens = 0;
    std::vector<ToolSpec> tools;

    // The input compared with `contextTokens` before sending: message contents and tool-call
    // arguments only, each estimated on its own.
    int64_t estimatedTokens() const;
};

// A piece of answer text; never empty.
struct ChatTextEvent {
    std::string text;
    bool operator==(const ChatTextEvent&) const = default;
};

// The tool calls gathered since the previous such event, in the provider's call order; never empty.
struct ChatToolCallsEvent {
    std::vector<ToolCall> calls;
    bool operator==(const ChatToolCallsEvent&) const = default;
};

// The end of a successful answer.
struct ChatDoneEvent {
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    std::string model;
    bool operator==(const ChatDoneEvent&) const = default;
};

// A stream delivers text and tool-call events in arrival order, then exactly one done event. A stream
// that fails or is cancelled ends with its error and carries no done event.
using ChatEvent = std::variant<ChatTextEvent, ChatToolCallsEvent, ChatDoneEvent>;

}  // namespace velloran
