/*
 * Each line goes through feed, which returns text pieces at once but gathers tool-call fragments
 * in a map by index until a finish reason or the end marker flushes them. Model name, token counts
 * and the finished flag are kept as state alongside.
 */
#include "LLMKit/OpenAIStreamAccumulator.h"

#include "LLMKit/LLMJSON.h"
#include "LLMKit/StreamLine.h"

namespace velloran {

using namespace LLMJSON;

std::vector<ChatEvent> OpenAIStreamAccumulator::feed(std::string_view line) {
    auto payload = StreamLine::dataPayload(line);
    if (!payload) return {};
    // The end marker is not valid JSON, so it must be caught before parsing.
    if (*payload == "[DONE]") {
        finished_ = true;
        return flushTools();
    }
    json chunk = parseContainer(*payload);
    if (!chunk.is_object()) return {};

    // Checked before any state changes, so a provider error leaves model, counts and gathered
    // calls untouched.
    if (const json* error = object(&chunk, "error")) failWith(error);
    if (const std::string* name = string(&chunk, "model")) model_ = *name;
    // Both counts are replaced together: one that the usage object lacks becomes none.
    if (const json* usage = object(&chunk, "usage")) {
        inputTokens_ = integer(member(usage, "prompt_tokens"));
        outputTokens_ = integer(member(usage, "completion_tokens"));
    }

    std::vector<ChatEvent> events;
    if (const json* choices = objectArray(&chunk, "choices")) {
        for (const auto& choice : *choices) {
            const json* delta = object(&choice, "delta");
            if (const std::string* content = string(delta, "content"); content && !content->empty()) {
                events.push_back(ChatTextEvent{*content});
            }
            if (const json* fragments = objectArray(delta, "tool_calls")) {
                for (const auto& fragment : *fragments) addFragment(fragment);
            }
            const std::string* reason = string(&choice, "finish_reason");
            if (reason && *reason == "tool_calls") finishedWithTools_ = true;
        }
    }
    // Comes after the loop, so fragments in the same chunk as the finish reason are still part of
    // the delivery.
    if (finishedWithTools_) {
        for (auto& event : flushTools()) events.push_back(std::move(event));
    }
    return events;
}

void OpenAIStreamAccumulator::addFragment(const nlohmann::json& fragment) {
    // A fragment without an index belongs to call 0. Pieces `{"a"` and `:1}` for one index join to
    // `{"a":1}`.
    ToolCall& call = calls_[integer(member(&fragment, "index")).value_or(0)];
    if (const std::string* id = string(&fragment, "id"); id && !id->empty()) call.id = *id;
    const json* function = object(&fragment, "function");
    // The first name sent for an index wins; the arguments text arrives in pieces.
    if (const std::string* name = string(function, "name"); name && !name->empty() && call.name.empty()) {
        call.name = *name;
    }
    if (const std::string* arguments = string(function, "arguments")) call.arguments += *arguments;
}

std::vector<ChatEvent> OpenAIStreamAccumulator::flushTools() {
    if (calls_.empty()) return {};
    std::vector<ToolCall> calls;
    // The map is sorted, so calls go out in index order, whatever order their fragments came in.
    for (auto& [index, call] : calls_) {
        // The substitute id uses the position in this delivery: a second call without an id
        // becomes "call_1".
        if (call.id.empty()) call.id = "call_" + std::to_string(calls.size());
        if (call.arguments.empty()) call.arguments = "{}";
        calls.push_back(std::move(call));
    }
    // The entries have been moved from, and emptying the map keeps a later "[DONE]" from
    // delivering them again.
    calls_.clear();
    finishedWithTools_ = false;
    return {ChatToolCallsEvent{std::move(calls)}};
}

}  // namespace velloran
