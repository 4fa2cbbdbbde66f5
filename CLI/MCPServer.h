#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <optional>

#include "IPC/IPCClient.h"

namespace velloran {

// Serves the Model Context Protocol over a pair of streams, one JSON-RPC message per line: the tools
// of MCPTools, each call one request to the application over the socket.
class MCPServer {
public:
    explicit MCPServer(IPCClient client);

    // Answers messages until the input ends. Only protocol messages go to `output`.
    void serve(std::istream& input, std::ostream& output);

    // The answer to one message line; none for notifications and for answers sent to us.
    std::optional<nlohmann::json> handle(const std::string& line);

private:
    nlohmann::json callTool(const nlohmann::json& params);

    IPCClient client_;
};

}  // namespace velloran
