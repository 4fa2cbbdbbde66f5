#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "LLMKit/ChatRecords.h"
#include "LLMKit/StreamAccumulator.h"

namespace velloran {

// Turns the lines of an OpenAI-style streamed chat completion into events. Tool calls arrive in
// fragments keyed by the provider's call index and are delivered together on a "tool_calls" finish
// reason or on "[DONE]".
class OpenAIStreamAccumulator : public StreamAccumulator {
public:
    // One body line without its terminator. Throws the JSON parser's error for a data payload that is
    // not an object or array, and LLM_FAILED for a provider error object; the state is then as before.
    std::vector<ChatEvent> feed(std::string_view line);

private:
    void addFragment(const nlohmann::json& fragment);
    std::vector<ChatEvent> flushTools();

    std::map<int64_t, ToolCall> calls_;
    bool finishedWithTools_ = false;
};

}  // namespace velloran
