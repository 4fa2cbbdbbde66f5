#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/ChatRecords.h"

namespace velloran {

// Turns the lines of an Anthropic-style streamed message into events. Only text is recognised: the
// requests of this dialect offer no tools.
class AnthropicStreamAccumulator {
public:
    // One body line without its terminator. Throws the JSON parser's error for a data payload that is
    // not an object or array, and LLM_FAILED for an "error" event; the state is then as before.
    std::vector<ChatEvent> feed(std::string_view line);

    const std::string& model() const { return model_; }
    std::optional<int64_t> inputTokens() const { return inputTokens_; }
    std::optional<int64_t> outputTokens() const { return outputTokens_; }
    bool finished() const { return finished_; }

private:
    std::string model_;
    std::optional<int64_t> inputTokens_;
    std::optional<int64_t> outputTokens_;
    bool finished_ = false;
};

}  // namespace velloran
