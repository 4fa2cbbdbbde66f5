#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "LLMKit/ChatRecords.h"

namespace velloran {

// Turns the lines of an OpenAI-style streamed chat completion into events. Tool calls arrive in
// fragments keyed by the provider's call index and are delivered together on a "tool_calls" finish
// reason or on "[DONE]".
class OpenAIStreamAccumulator {
public:
    // One body line without its terminator. Throws the JSON parser's error for a data payload that is
    // not an object or array, and LLM_FAILED for a provider error object; the state is then as before.
    std::vector<ChatEvent> feed(std::string_view line);

    const std::string& model() const { return model_; }
    std::optional<int64_t> inputTokens() const { return inputTokens_; }
    std::optional<int64_t> outputTokens() const { return outputTokens_; }
    bool finished() const { return finished_; }

private:
    void addFragment(const nlohmann::json& fragment);
    std::vector<ChatEvent> flushTools();

    std::map<int64_t, ToolCall> calls_;
    bool finishedWithTools_ = false;
    std::string model_;
    std::optional<int64_t> inputTokens_;
    std::optional<int64_t> outputTokens_;
    bool finished_ = false;
};

}  // namespace velloran
