#include <gtest/gtest.h>

#include <set>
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
    EXPECT_FALSE(byName.count("lab_run"));

    // What each method reads, and what it refuses to go without.
    struct Expected {
        std::set<std::string> properties;
        std::set<std::string> required;
    };
    std::map<std::string, Expected> expected = {
        {"notes_list_folders", {{}, {}}},
        {"notes_search", {{"query", "folder", "tag", "since", "until", "dateField", "limit"}, {}}},
        {"notes_get", {{"id", "format"}, {"id"}}},
        {"notes_get_many", {{"ids", "format"}, {}}},
        {"notes_current", {{"format"}, {}}},
        {"notes_create", {{"folder", "title", "markdown", "createFolder"}, {"folder"}}},
        {"notes_create_from_template", {{"folder", "template", "vars"}, {"folder", "template"}}},
        {"notes_append", {{"id", "markdown", "expectedModified", "interactive"}, {"id"}}},
        {"notes_upsert_section", {{"id", "heading", "markdown", "expectedModified", "interactive"}, {"id", "heading"}}},
        {"notes_move", {{"id", "folder"}, {"id", "folder"}}},
        {"notes_open", {{"id"}, {"id"}}},
        {"notes_list_tags", {{}, {}}},
        {"skills_list", {{}, {}}},
        {"skills_run", {{"skill", "id", "ids", "vars"}, {"skill", "id"}}},
        {"publish_note", {{"id", "platform", "theme", "aiRewrite", "out", "choice"}, {"platform"}}},
    };
    for (const auto& [name, want] : expected) {
        ASSERT_TRUE(byName.count(name)) << name;
        const json& schema = byName[name]["inputSchema"];
        std::set<std::string> properties, required;
        for (const auto& [property, ignored] : schema["properties"].items()) properties.insert(property);
        for (const json& property : schema.value("required", json::array())) required.insert(property);
        EXPECT_EQ(properties, want.properties) << name;
        EXPECT_EQ(required, want.required) << name;
    }
    const json& search = byName["notes_search"]["inputSchema"]["properties"];
    EXPECT_EQ(search["limit"]["type"], "integer");
    EXPECT_EQ(search["since"]["type"], "string");
    EXPECT_EQ(byName["skills_run"]["inputSchema"]["properties"]["ids"]["type"], "array");
    EXPECT_EQ(byName["publish_note"]["inputSchema"]["properties"]["aiRewrite"]["type"], "boolean");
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
