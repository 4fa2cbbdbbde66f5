/*
 * Puts a scripted model behind a test HTTP server, so that a test can check both what the model
 * was sent and what the asker got back. A test gives serve a script and starts the service; each
 * request then reaches the script as parsed JSON with its index, and the script returns
 * server-sent events joined from the OpenAIEvents helpers. sent reads the recorded bodies back,
 * and needs a server to have been made first.
 */
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Overloaded.h"
#include "SkillFixture.h"
#include "Tests/LLMKit/StreamOutcome.h"
#include "Tests/Support/TestHTTPServer.h"

namespace velloran {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the event types. A failed comparison then prints, say, text{好} instead of raw bytes.
inline void PrintTo(const AssistantEvent& event, std::ostream* out) {
    std::visit(overloaded{
                   [&](const AssistantTextEvent& e) { *out << "text{" << e.text << "}"; },
                   [&](const AssistantSourceEvent& e) { *out << "source{" << e.uuid << ", " << e.title << "}"; },
                   [&](const AssistantStatusEvent& e) { *out << "status{" << e.text << "}"; },
                   [&](const AssistantNoticeEvent& e) { *out << "notice{" << e.text << "}"; },
               },
               event);
}

// The server-sent events of an OpenAI-style streamed answer.
namespace OpenAIEvents {

inline std::string chunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr) {
    // The extra braces around the choice make an array of one object. A finish left at its default
    // is written as null, which marks the answer as still going on.
    nlohmann::json body = {{"model", "m-1"},
                           {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    return "data: " + body.dump() + "\n\n";
}

inline std::string text(const std::string& piece) { return chunk({{"content", piece}}); }

inline std::string toolCall(const std::string& id, const std::string& name, const std::string& arguments) {
    return chunk({{"tool_calls",
                   {{{"index", 0},
                     {"id", id},
                     {"type", "function"},
                     {"function", {{"name", name}, {"arguments", arguments}}}}}}},
                 "tool_calls");
}

// Ends an answer: a chunk with no choices that carries the token counts, then the [DONE] marker.
inline std::string done(int64_t input, int64_t output, const std::string& model = "m-1") {
    nlohmann::json body = {{"model", model},
                           {"choices", nlohmann::json::array()},
                           {"usage", {{"prompt_tokens", input}, {"completion_tokens", output}}}};
    return "data: " + body.dump() + "\n\ndata: [DONE]\n\n";
}

}  // namespace OpenAIEvents

using AssistantOutcome = StreamOutcome<AssistantEvent>;

// A model behind the test server whose n-th streamed answer (from 0) is what `script` gives for the
// request it is sent.
class AssistantTest : public SkillTest {
protected:
    using Script = std::function<std::string(size_t index, const nlohmann::json& request)>;

    void serve(Script script, const std::string& kind = "openai") {
        server = std::make_unique<test::TestHTTPServer>([this, script = std::move(script)](auto& exchange) {
            // Counted over the whole life of the fixture, so a second question goes on from the
            // first one's index.
            size_t index = served++;
            exchange.startEvents();
            exchange.chunk(script(index, nlohmann::json::parse(exchange.request.body)));
            exchange.end();
        });
        provider(server->url(kind == "openai" ? "/v1" : ""), 100'000, kind);
    }

    std::vector<nlohmann::json> sent() {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : server->requests()) bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }

    static AssistantRequest question(std::string text, std::string conversation = "c-1") {
        AssistantRequest request;
        request.conversation = std::move(conversation);
        request.question = std::move(text);
        return request;
    }

    std::atomic<size_t> served = 0;
    // Declared after served and so destroyed before it, while the counter its handler uses still
    // exists.
    std::unique_ptr<test::TestHTTPServer> server;
};

}  // namespace velloran
