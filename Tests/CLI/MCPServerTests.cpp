#include <gtest/gtest.h>

#include <sstream>

#include "CLI/MCPServer.h"
#include "CLI/MCPTools.h"
#include "Tests/IPC/ScriptedServer.h"

namespace velloran {
namespace {

using nlohmann::json;
using testing::ScriptedServer;

class MCPServerTest : public ::testing::Test {
protected:
    std::optional<IPCFailure> failure;
    ScriptedServer app{[this](IPCMethod, const IPCParams&) {
        if (failure) throw *failure;
        IPCResult result;
        result.ok = true;
        return result;
    }};
    MCPServer server{IPCClient(app.socket())};

    json answer(const json& message) {
        auto reply = server.handle(message.dump());
        EXPECT_TRUE(reply.has_value()) << message;
        return reply.value_or(json());
    }
    json call(const std::string& tool, const json& arguments) {
        return answer({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}});
    }
};

TEST_F(MCPServerTest, NegotiatesTheProtocolVersion) {
    auto init = [&](const char* version) {
        return answer({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", version}, {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}})["result"];
    };
    EXPECT_EQ(init("2025-03-26")["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init("1999-01-01")["protocolVersion"], "2025-11-25");
    json result = init("2025-06-18");
    EXPECT_EQ(result["capabilities"], (json{{"tools", json::object()}}));
    EXPECT_EQ(result["serverInfo"]["name"], "velloran");
    EXPECT_EQ(answer({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}),
              (json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
}

TEST_F(MCPServerTest, ProtocolErrorsAndNotifications) {
    EXPECT_EQ(server.handle("{oops")->at("error")["code"], -32700);
    EXPECT_EQ(server.handle("[1]")->at("error")["code"], -32600);
    EXPECT_EQ(answer({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/list"}})["error"]["code"], -32601);
    EXPECT_FALSE(server.handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_FALSE(server.handle(R"({"jsonrpc":"2.0","id":9,"result":{}})"));

    EXPECT_EQ(call("app_status", json::object())["error"]["code"], -32602);
    EXPECT_EQ(call("notes_get", json::object())["error"]["code"], -32602);
    EXPECT_EQ(call("notes_get", {{"id", "U1"}, {"bogus", 1}})["error"]["code"], -32602);
    EXPECT_EQ(call("notes_search", {{"limit", "20"}})["error"]["code"], -32602);
    EXPECT_EQ(call("notes_search", {{"since", "2026-09-01"}})["error"]["code"], -32602);
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(MCPServerTest, ToolsListTheParametersTheirMethodsRead) {
    json tools = answer({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}})["result"]["tools"];
    ASSERT_EQ(tools.size(), 15u);
    std::map<std::string, json> byName;
    for (const json& tool : tools) {
        byName[tool["name"]] = tool;
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
    }
    EXPECT_EQ(byName["notes_upsert_section"]["inputSchema"]["required"], (json{"id", "heading"}));
    EXPECT_EQ(byName["notes_search"]["inputSchema"]["properties"]["limit"]["type"], "integer");
    EXPECT_EQ(byName["notes_create_from_template"]["inputSchema"]["properties"].size(), 3u);
    EXPECT_TRUE(byName["publish_note"]["inputSchema"]["properties"].contains("aiRewrite"));
    EXPECT_FALSE(byName.count("lab_run"));
}

TEST_F(MCPServerTest, CallsSendOneRequestAndReportFailuresAsToolErrors) {
    json ok = call("notes_upsert_section", {{"id", "U1"}, {"heading", "小结"}, {"markdown", "x"},
                                            {"expectedModified", "2026-09-01T10:00:00Z"}});
    EXPECT_EQ(ok["result"]["isError"], false);
    EXPECT_EQ(ok["result"]["content"][0]["text"], R"({"ok":true})");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, IPCMethod::upsertSection);
    EXPECT_EQ(requests[0].second.heading, "小结");
    EXPECT_EQ(requests[0].second.expectedModified, Date::parseISO8601("2026-09-01T10:00:00Z"));

    failure = IPCFailure("UNSAFE_WRITE", "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。");
    json refused = call("notes_append", {{"id", "U1"}, {"markdown", "x"}});
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(refused["result"]["content"][0]["text"], failure->description());
}

TEST_F(MCPServerTest, ServesLinesUntilInputEnds) {
    std::istringstream input(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n\n"
                             R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"notes_open","arguments":{"id":"中文"}}})" "\n");
    std::ostringstream output;
    server.serve(input, output);
    std::string text = output.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find(R"("id":2)"), std::string::npos);
    EXPECT_EQ(app.requests().at(0).second.id, "中文");
}

}  // namespace
}  // namespace velloran
