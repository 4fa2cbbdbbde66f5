#include "CLI/MCPServer.h"

#include <array>
#include <istream>
#include <ostream>

#include "CLI/MCPTools.h"
#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"

namespace velloran {

using nlohmann::json;

namespace {

constexpr std::array<const char*, 4> protocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A JSON-RPC error to answer with.
struct ProtocolError {
    int code;
    std::string message;
};

json initializeResult(const json& params) {
    std::string version = protocolVersions.front();
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string())
        for (const char* known : protocolVersions)
            if (params["protocolVersion"] == known) version = known;
    return {
        {"protocolVersion", version},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo", {{"name", "velloran"}, {"version", std::string(IPC::appVersion)}}},
        {"instructions",
         "These tools read and write the user's Apple Notes through the Quorvel app running on this Mac. Find notes "
         "with notes_search or notes_list_folders, read them with notes_get, and write with notes_create, "
         "notes_append or notes_upsert_section. Failures come back as \"CODE: message\"; the message is Chinese "
         "and meant for the user."},
    };
}

json toolResult(const std::string& text, bool isError) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

}  // namespace

MCPServer::MCPServer(IPCClient client) : client_(std::move(client)) {}

void MCPServer::serve(std::istream& input, std::ostream& output) {
    std::string line;
    while (std::getline(input, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto answer = handle(line))
            output << answer->dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    }
}

std::optional<json> MCPServer::handle(const std::string& line) {
    json message = json::parse(line, nullptr, false);
    json id = nullptr;
    try {
        if (message.is_discarded()) throw ProtocolError{-32700, "Parse error"};
        if (!message.is_object()) throw ProtocolError{-32600, "Invalid request"};
        if (message.contains("id")) id = message["id"];
        if (!message.contains("method")) return std::nullopt;  // an answer to a request of ours
        if (!message["method"].is_string()) throw ProtocolError{-32600, "Invalid request"};
        std::string method = message["method"];
        bool notification = !message.contains("id");
        if (notification) return std::nullopt;
        json params = message.value("params", json::object());

        json result;
        if (method == "initialize")
            result = initializeResult(params);
        else if (method == "ping")
            result = json::object();
        else if (method == "tools/list") {
            json tools = json::array();
            for (const MCPTool& tool : MCPTools::all()) tools.push_back(tool.listing());
            result = {{"tools", tools}};
        } else if (method == "tools/call")
            result = callTool(params);
        else
            throw ProtocolError{-32601, "Method not found: " + method};
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
    } catch (const ProtocolError& error) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
    }
}

json MCPServer::callTool(const json& params) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        throw ProtocolError{-32602, "tools/call needs a tool name"};
    const MCPTool* tool = MCPTools::named(params["name"]);
    if (!tool) throw ProtocolError{-32602, "Unknown tool: " + params["name"].get<std::string>()};
    IPCParams request;
    try {
        request = tool->params(params.value("arguments", json::object()));
    } catch (const MCPArgumentError& error) {
        throw ProtocolError{-32602, error.what()};
    }
    try {
        IPCResult result = client_.call(tool->method, request, tool->timeout(request));
        return toolResult(IPCJSON::encodeRecord(result), false);
    } catch (const IPCFailure& failure) {
        return toolResult(failure.description(), true);
    } catch (const std::exception& error) {
        return toolResult(std::string("READ_FAILED: ") + error.what(), true);
    }
}

}  // namespace velloran
