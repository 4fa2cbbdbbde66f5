#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "IPC/IPCCancellation.h"
#include "IPC/IPCClient.h"

namespace velloran {

// Serves the Model Context Protocol over a pair of streams, one JSON-RPC message per line: the tools
// of MCPTools, each call one request to the application over the socket.
class MCPServer {
public:
    // Most tool calls that serve() runs at once; reading waits while that many are in flight.
    static constexpr std::size_t maxCallsInFlight = 16;

    explicit MCPServer(IPCClient client);

    // Answers messages until the input ends, then waits for the calls still running. Each tool call
    // runs on a thread of its own, so pings, other calls and cancellations are read while it waits;
    // a cancelled call stops waiting and its answer is dropped. Only protocol messages go to `output`,
    // and only the calls and this reading, one at a time, write to it: `input` is untied from it meanwhile.
    void serve(std::istream& input, std::ostream& output);

    // The answer to one message line, a tool call included, made on this thread; none for
    // notifications and for answers sent to us.
    std::optional<nlohmann::json> handle(const std::string& line);

private:
    struct Message;

    // The answer to a request other than a tool call.
    nlohmann::json answer(const Message& message);
    // The answer to a tool call; `argumentErrorsAsResults` follows the negotiated revision.
    nlohmann::json answerCall(const Message& message, bool argumentErrorsAsResults,
                              IPCCancellation* cancellation) const;
    nlohmann::json callTool(const nlohmann::json& params, bool argumentErrorsAsResults,
                            IPCCancellation* cancellation) const;
    bool argumentErrorsAsResults() const;

    IPCClient client_;
    std::string protocolVersion_;
};

}  // namespace velloran
