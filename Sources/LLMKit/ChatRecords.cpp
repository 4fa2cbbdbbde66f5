/*
 * Adds up the token estimates of a request; roles, ids, tool names and offered tools count for
 * nothing.
 */
#include "LLMKit/ChatRecords.h"

#include "LLMKit/TokenEstimate.h"

namespace velloran {

int64_t ChatRequest::estimatedTokens() const {
    int64_t total = 0;
    for (const auto& message : messages) {
        total += TokenEstimate::count(message.content);
        for (const auto& call : message.toolCalls) total += TokenEstimate::count(call.arguments);
    }
    return total;
}

}  // namespace velloran
