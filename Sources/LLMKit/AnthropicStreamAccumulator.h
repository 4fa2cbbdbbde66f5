#pragma once

#include <string_view>
#include <vector>

#include "LLMKit/ChatRecords.h"
#include "LLMKit/StreamAccumulator.h"

namespace velloran {

// Turns the lines of an Anthropic-style streamed message into events. Only text is recognised: the
// requests of this dialect offer no tools.
class AnthropicStreamAccumulator : public StreamAccumulator {
public:
    // One body line without its terminator. Throws the JSON parser's error for a data payload that is
    // not an object or array, and LLM_FAILED for an "error" event; the state is then as before.
    std::vector<ChatEvent> feed(std::string_view line);
};

}  // namespace velloran
