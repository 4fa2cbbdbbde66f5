#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "LLMKit/ChatStream.h"
#include "LLMKit/HTTPSession.h"

namespace velloran {

// Streams one chat request as server-sent events from an OpenAI-style or Anthropic-style API. Holds
// no state between calls. Only OpenAI-style requests offer tools; Anthropic-style ones carry the
// user, assistant and system messages only.
class HTTPChatStreamer : public ChatStreaming {
public:
    explicit HTTPChatStreamer(std::shared_ptr<const HTTPSession> session) : session(std::move(session)) {}

    // Text and tool-call events, then one done event. Fails with INVALID_ARGUMENT before sending when
    // the request's estimate is above its input limit, with LLM_FAILED for a refused status, a
    // provider error or a broken exchange, and with ChatCancelled when cancelled.
    ChatStream stream(const ChatRequest& request) const override;

    static HTTPRequest urlRequest(const ChatRequest& request);
    // Throws the JSON parser's error for tool parameters that are not a JSON object or array.
    static nlohmann::json body(const ChatRequest& request);

    const std::shared_ptr<const HTTPSession> session;
};

}  // namespace velloran
