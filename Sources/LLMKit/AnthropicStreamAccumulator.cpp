/*
 * Reads one line at a time and sorts its event by type: text deltas become events at once, while
 * model, token counts and the end are stored in the base class for the caller to read after the
 * stream. Lines without a payload or type, and unknown types, give no events.
 */
#include "LLMKit/AnthropicStreamAccumulator.h"

#include "LLMKit/LLMJSON.h"
#include "LLMKit/StreamLine.h"

namespace velloran {

using namespace LLMJSON;

std::vector<ChatEvent> AnthropicStreamAccumulator::feed(std::string_view line) {
    auto payload = StreamLine::dataPayload(line);
    if (!payload) return {};
    json event = parseContainer(*payload);
    const std::string* type = string(&event, "type");
    if (!type) return {};

    if (*type == "message_start") {
        const json* message = object(&event, "message");
        if (const std::string* name = string(message, "model")) model_ = *name;
        inputTokens_ = integer(member(object(message, "usage"), "input_tokens"));
    } else if (*type == "content_block_delta") {
        const std::string* text = string(object(&event, "delta"), "text");
        if (text && !text->empty()) return {ChatTextEvent{*text}};
    } else if (*type == "message_delta") {
        // A later count replaces an earlier one, but an event without a count leaves the last one
        // standing.
        if (auto tokens = integer(member(object(&event, "usage"), "output_tokens"))) outputTokens_ = tokens;
    } else if (*type == "message_stop") {
        finished_ = true;
    } else if (*type == "error") {
        failWith(object(&event, "error"));
    }
    return {};
}

}  // namespace velloran
