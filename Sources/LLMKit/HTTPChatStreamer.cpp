/*
 * Sends a chat request over HTTP and turns the streamed answer into chat events. stream() starts a
 * producer that checks the size of the request, then picks the accumulator for the provider's
 * dialect; readAnswer() builds the HTTP request, feeds each line to the accumulator and closes
 * with a done event. body() chooses the JSON layout by the same provider kind, so the request and
 * the reader of its answer must stay in step. Failures surface from the stream's next(), not from
 * stream() itself.
 */
#include "LLMKit/HTTPChatStreamer.h"

#include "LLMKit/AnthropicStreamAccumulator.h"
#include "LLMKit/HTTPLLMClient.h"
#include "LLMKit/LLMFailures.h"
#include "LLMKit/LLMJSON.h"
#include "LLMKit/OpenAIStreamAccumulator.h"
#include "LLMKit/TokenEstimate.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/CompactJSON.h"

namespace velloran {

using LLMJSON::json;

namespace {

json openAIBody(const ChatRequest& request) {
    json messages = json::array();
    for (const auto& message : request.messages) {
        json object = {{"role", message.role}, {"content", message.content}};
        // The member is left out, not sent as an empty array, when a message has no calls. The
        // arguments stay a JSON string, as the model wrote them.
        if (!message.toolCalls.empty()) {
            json calls = json::array();
            for (const auto& call : message.toolCalls) {
                calls.push_back({{"id", call.id},
                                 {"type", "function"},
                                 {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
            }
            object["tool_calls"] = std::move(calls);
        }
        if (message.toolCallID) object["tool_call_id"] = *message.toolCallID;
        messages.push_back(std::move(object));
    }
    // Without include_usage the stream carries no token counts, and the done event would fall back
    // on estimates.
    json body = {{"model", request.model},
                 {"messages", std::move(messages)},
                 {"stream", true},
                 {"stream_options", {{"include_usage", true}}}};
    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& tool : request.tools) {
            // The schema is held as text and is parsed here so that it is sent as a JSON object,
            // not as a quoted string. A parse error ends the stream as unfinished.
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", tool.name},
                               {"description", tool.description},
                               {"parameters", LLMJSON::parseContainer(tool.parameters)}}}});
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

json anthropicBody(const ChatRequest& request) {
    json messages = json::array();
    std::string system;
    bool firstSystem = true;
    for (const auto& message : request.messages) {
        // System texts are gathered apart because this dialect takes them in a top-level member,
        // not among the messages. Other roles, such as "tool", are not sent.
        if (message.role == "user" || message.role == "assistant") {
            messages.push_back({{"role", message.role}, {"content", message.content}});
        } else if (message.role == "system") {
            // Joined as they are: an empty system message still takes its place between the others.
            if (!firstSystem) system += "\n\n";
            system += message.content;
            firstSystem = false;
        }
    }
    json body = {{"model", request.model},
                 {"max_tokens", LLMLimits::anthropicMaxOutputTokens},
                 {"messages", std::move(messages)},
                 {"stream", true}};
    if (!system.empty()) body["system"] = system;
    return body;
}

// Reads the answer with the accumulator of the request's dialect and yields its events, then done.
template <typename Accumulator>
void readAnswer(const HTTPSession& session, const ChatRequest& request, ChatStream::Sink& sink) {
    HTTPRequest httpRequest = HTTPChatStreamer::urlRequest(request);
    Accumulator accumulator;
    std::string answer;
    session.stream(
        httpRequest,
        [](int64_t status) {
            // Thrown from the status callback, so the body of a refused request is not read as
            // events.
            if (status < 200 || status > 299) throw LLMFailures::refused(status);
        },
        [&](std::string_view line) {
            for (auto& event : accumulator.feed(line)) {
                // The text is gathered before the event is moved away; it serves to estimate the
                // output tokens if the provider reports none.
                if (auto* text = std::get_if<ChatTextEvent>(&event)) answer += text->text;
                sink.yield(std::move(event));
            }
            // False asks the session to stop reading once the accumulator has seen the end of the
            // message.
            return !accumulator.finished();
        },
        [&] { return sink.cancelled(); });
    // Reported values win, even a count of zero; estimates and the requested model name only fill
    // gaps.
    sink.yield(ChatDoneEvent{accumulator.inputTokens().value_or(request.estimatedTokens()),
                             accumulator.outputTokens().value_or(TokenEstimate::count(answer)),
                             accumulator.model().empty() ? request.model : accumulator.model()});
}

}  // namespace

HTTPRequest HTTPChatStreamer::urlRequest(const ChatRequest& request) {
    HTTPRequest httpRequest;
    httpRequest.url = HTTPLLMClient::endpoint(request.kind, request.baseURL);
    httpRequest.timeout = LLMLimits::timeout;
    httpRequest.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    HTTPLLMClient::addKeyHeaders(httpRequest, request.kind, request.apiKey);
    // Compact JSON keeps the body free of layout whitespace.
    httpRequest.body = compactJSON(body(request));
    return httpRequest;
}

json HTTPChatStreamer::body(const ChatRequest& request) {
    return request.kind == LLMProviderKind::anthropic ? anthropicBody(request) : openAIBody(request);
}

ChatStream HTTPChatStreamer::stream(const ChatRequest& request) const {
    // Request and session are captured by value, since the producer runs on another thread and may
    // outlive the caller's request and this object.
    return ChatStream([request, session = session](ChatStream::Sink& sink) {
        try {
            int64_t estimate = request.estimatedTokens();
            // Checked before anything is sent. An estimate equal to the limit passes: with
            // contextTokens 8000, 8000 goes out and 8001 is refused.
            if (estimate > request.contextTokens)
                throw LLMFailures::overLimit("这次对话", estimate, request.contextTokens,
                                             "请减少引用的笔记，或开始新对话。");
            if (request.kind == LLMProviderKind::anthropic) {
                readAnswer<AnthropicStreamAccumulator>(*session, request, sink);
            } else {
                readAnswer<OpenAIStreamAccumulator>(*session, request, sink);
            }
        } catch (const VelloranError&) {
            // Must come first: these failures already carry their own message, which the last
            // handler would replace with the general one.
            throw;
        } catch (const HTTPTransportError& error) {
            // A cancelled transfer is no failure of the provider, so it ends as ChatCancelled.
            if (error.kind == HTTPTransportError::Kind::cancelled) throw ChatCancelled();
            throw LLMFailures::unfinished();
        } catch (...) {
            // Errors of the JSON parser, among others, end up here.
            throw LLMFailures::unfinished();
        }
    });
}

}  // namespace velloran
