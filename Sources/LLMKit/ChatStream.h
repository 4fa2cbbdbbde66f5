#pragma once

#include <exception>

#include "LLMKit/ChatRecords.h"
#include "Platform/EventStream.h"

namespace velloran {

// How a cancelled stream ends; it is not a VelloranError.
struct ChatCancelled : std::exception {
    const char* what() const noexcept override { return "the chat stream was cancelled"; }
};

// The events of one streamed answer, pulled by the consumer.
using ChatStream = EventStream<ChatEvent, ChatCancelled>;

// The interface of the streamed chat client.
class ChatStreaming {
public:
    virtual ~ChatStreaming() = default;
    virtual ChatStream stream(const ChatRequest& request) const = 0;
};

}  // namespace velloran
