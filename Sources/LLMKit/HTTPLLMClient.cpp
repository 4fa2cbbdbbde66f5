/*
 * Turns a prompt into one HTTP exchange with a model API and the reply into text plus token
 * counts. complete() first compares an estimate of the prompt with its context limit, then builds
 * the request once and sends that same request on every attempt. A 2xx body goes to parse(), which
 * uses the estimate again where the provider reports no usage. The provider kind picks the path,
 * the key headers, the body layout and the reply fields, so these four places must agree for each
 * kind. The client changes no state of its own between calls.
 */
#include "LLMKit/HTTPLLMClient.h"

#include <thread>

#include "LLMKit/LLMFailures.h"
#include "LLMKit/LLMJSON.h"
#include "LLMKit/TokenEstimate.h"
#include "Platform/WebURL.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/CompactJSON.h"
#include "Platform/Unicode.h"

namespace velloran {

using namespace LLMJSON;

namespace {

const VelloranError badBaseURL = VelloranError::invalidArgument("模型地址必须是 http 或 https。");

}  // namespace

HTTPLLMClient::HTTPLLMClient(std::unique_ptr<HTTPSending> sender, Sleep sleep)
    : sender_(std::move(sender)), sleep_(std::move(sleep)) {}

// Blocks the calling thread for the whole pause. complete() checks for a stop before the pause, so
// one that arrives during it is left to the next send, which also gets `stopped`.
void HTTPLLMClient::blockingSleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Accepts a bare base, a versioned one or a full endpoint, and appends only what is absent. For
// Anthropic a base ending in "/v1/" loses its slash and gains "/messages", while one without a
// version gains "/v1/messages". For OpenAI no version is added: a base without "/v1" just gains
// "/chat/completions".
std::string HTTPLLMClient::endpoint(LLMProviderKind kind, std::string_view baseURL) {
    std::string base = Unicode::trimWhiteSpace(baseURL);
    if (!WebURL::isHTTP(base)) throw badBaseURL;
    while (base.ends_with('/')) base.pop_back();

    std::string suffix;
    if (kind == LLMProviderKind::openai) {
        if (!base.ends_with("/chat/completions")) suffix = "/chat/completions";
    } else if (!base.ends_with("/v1/messages") && !base.ends_with("/messages")) {
        suffix = base.ends_with("/v1") ? "/messages" : "/v1/messages";
    }
    std::string url = base + suffix;
    // Checked a second time because stripping slashes and adding the suffix have changed the text
    // that passed above.
    if (!WebURL::isHTTP(url)) throw badBaseURL;
    return url;
}

// Appends without looking for headers already there, so call it once per request or the key is
// sent twice.
void HTTPLLMClient::addKeyHeaders(HTTPRequest& request, LLMProviderKind kind, const std::string& apiKey) {
    switch (kind) {
        case LLMProviderKind::openai:
            request.headers.emplace_back("Authorization", "Bearer " + apiKey);
            return;
        case LLMProviderKind::anthropic:
            request.headers.emplace_back("x-api-key", apiKey);
            request.headers.emplace_back("anthropic-version", "2023-06-01");
            return;
    }
}

HTTPRequest HTTPLLMClient::request(const LLMPrompt& prompt) {
    HTTPRequest request;
    request.url = endpoint(prompt);
    request.headers = {{"Content-Type", "application/json"}};
    addKeyHeaders(request, prompt.kind, prompt.apiKey);
    json body = {{"model", prompt.model}};
    if (prompt.kind == LLMProviderKind::anthropic) {
        // Anthropic's API requires max_tokens in every request; the OpenAI branch sends no limit.
        body["max_tokens"] = LLMLimits::anthropicMaxOutputTokens;
        body["messages"] = json::array({{{"role", "user"}, {"content", prompt.user}}});
        // Anthropic takes the system text as a top-level field, OpenAI as a first message. Either
        // way an empty one is left out.
        if (!prompt.system.empty()) body["system"] = prompt.system;
    } else {
        json messages = json::array();
        if (!prompt.system.empty()) messages.push_back({{"role", "system"}, {"content", prompt.system}});
        messages.push_back({{"role", "user"}, {"content", prompt.user}});
        body["messages"] = std::move(messages);
    }
    request.body = compactJSON(body);
    return request;
}

LLMCompletion HTTPLLMClient::complete(const LLMPrompt& prompt, const Stopped& stopped) const {
    int64_t estimate = TokenEstimate::count(prompt.system) + TokenEstimate::count(prompt.user);
    // An estimate equal to the limit still goes out: with a limit of 1000, 1000 is sent and 1001
    // is refused.
    if (prompt.contextTokens < estimate)
        throw LLMFailures::requestOverLimit(estimate, prompt.contextTokens);
    HTTPRequest httpRequest = request(prompt);
    for (int64_t attempt = 0;; ++attempt) {
        HTTPReply reply;
        try {
            reply = sender_->send(httpRequest, stopped);
        } catch (const VelloranError&) {
            // Errors already worded for the user pass unchanged. Anything else the sender throws,
            // a cancelled transfer included, becomes the general "unfinished" failure and is not
            // retried.
            throw;
        } catch (...) {
            throw LLMFailures::unfinished();
        }
        if (reply.status >= 200 && reply.status <= 299) return parse(reply.body, prompt, estimate);
        bool retriable = reply.status == 429 || (reply.status >= 500 && reply.status <= 599);
        if (!retriable) throw LLMFailures::refused(reply.status);
        // `attempt` counts from 0, so retryCount retries mean retryCount + 1 sends. With a count
        // of 2, a server that keeps answering 503 is asked three times, with pauses of 1 s and 2 s
        // between.
        if (attempt == LLMLimits::retryCount) {
            throw VelloranError::llmFailed("模型请求失败（HTTP " + std::to_string(reply.status) +
                                           "）。请检查网络、Key 和地址后再试。");
        }
        if (stopped && stopped()) throw LLMFailures::unfinished();
        sleep_(attempt == 0 ? 1.0 : 2.0);
    }
}

LLMCompletion HTTPLLMClient::parse(const std::string& body, const LLMPrompt& prompt, int64_t estimate) {
    const VelloranError noText = VelloranError::llmFailed("模型没有返回正文。");
    json reply = parseContainer(body);
    if (!reply.is_object()) throw noText;

    LLMCompletion completion{.model = prompt.model};
    const json* usage = object(&reply, "usage");
    std::optional<int64_t> input, output;
    if (prompt.kind == LLMProviderKind::anthropic) {
        bool found = false;
        // Joins the text blocks in order and skips blocks of other types. A text block holding an
        // empty string still counts as an answer; only a reply without any text block fails.
        if (const json* blocks = objectArray(&reply, "content")) {
            for (const auto& block : *blocks) {
                const std::string* type = string(&block, "type");
                const std::string* text = string(&block, "text");
                if (type && *type == "text" && text) {
                    completion.text += *text;
                    found = true;
                }
            }
        }
        if (!found) throw noText;
        input = integer(member(usage, "input_tokens"));
        output = integer(member(usage, "output_tokens"));
    } else {
        // Only the first choice is read. A null or non-string content counts as no text, since
        // string() then returns null.
        const json* choices = objectArray(&reply, "choices");
        if (!choices || choices->empty()) throw noText;
        const std::string* text = string(object(&choices->front(), "message"), "content");
        if (!text) throw noText;
        completion.text = *text;
        input = integer(member(usage, "prompt_tokens"));
        output = integer(member(usage, "completion_tokens"));
    }
    // Each count falls back by itself: with an estimate of 900 and only an output count of 40
    // reported, the result is 900 in and 40 out.
    completion.inputTokens = input.value_or(estimate);
    completion.outputTokens = output.value_or(TokenEstimate::count(completion.text));
    return completion;
}

}  // namespace velloran
