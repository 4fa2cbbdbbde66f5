#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "LLMKit/LLMProvider.h"
#include "LLMKit/URLSessionHTTPSender.h"

namespace velloran {

// The interface of one-shot completions. Once `stopped` answers true (an empty one never does) the
// caller no longer wants the answer: the completion gives up soon after, with an error.
class LLMCompleting {
public:
    using Stopped = HTTPSession::Cancelled;

    virtual ~LLMCompleting() = default;
    virtual LLMCompletion complete(const LLMPrompt& prompt, const Stopped& stopped) const = 0;
};

// Sends one prompt to an OpenAI-style or Anthropic-style API and waits for the answer, retrying a 429
// or 5xx status twice with pauses of 1 s and 2 s.
class HTTPLLMClient : public LLMCompleting {
public:
    using Sleep = std::function<void(double seconds)>;

    explicit HTTPLLMClient(std::unique_ptr<HTTPSending> sender, Sleep sleep = blockingSleep);

    // The API endpoint derived from a kind and base URL; INVALID_ARGUMENT unless the base URL is an
    // http or https URL.
    static std::string endpoint(LLMProviderKind kind, std::string_view baseURL);
    static std::string endpoint(const LLMPrompt& prompt) { return endpoint(prompt.kind, prompt.baseURL); }
    // The headers that carry the key: "Authorization" for OpenAI-style APIs, "x-api-key" and
    // "anthropic-version" for Anthropic-style ones; set whatever the key holds.
    static void addKeyHeaders(HTTPRequest& request, LLMProviderKind kind, const std::string& apiKey);
    static HTTPRequest request(const LLMPrompt& prompt);

    LLMCompletion complete(const LLMPrompt& prompt, const Stopped& stopped) const override;

    static void blockingSleep(double seconds);

private:
    static LLMCompletion parse(const std::string& body, const LLMPrompt& prompt, int64_t estimate);

    std::unique_ptr<HTTPSending> sender_;
    Sleep sleep_;
};

}  // namespace velloran
