/*
 * Checks the MCP server by two routes: handling one message, which returns an answer or nothing,
 * and serving a stream, which reads requests line by line and writes answers as lines. Behind both
 * stands a scripted application that records its requests, so a refused call can be shown to have
 * sent none. Tables of bad arguments pin the errors, and the tool list is compared with a full
 * table of parameters. The last two tests bring their own stream buffers, to see which threads
 * touch the output and to keep a session open while a call is held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "CLI/MCPServer.h"
#include "CLI/MCPTools.h"
#include "IPC/CLIActions.h"
#include "Tests/IPC/ScriptedServer.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

namespace velloran {
namespace {

using nlohmann::json;
using testing::ScriptedServer;

// Standard input of a live session: reading blocks until the test sends a line or ends the input.
class LineFeed : public std::streambuf {
public:
    // Called from the test's thread while the session's thread may be blocked in underflow(),
    // hence the lock and the wake-up. The line break completes the message for a reader that works
    // by lines.
    void send(const json& message) {
        std::lock_guard lock(mutex_);
        pending_ += message.dump() + "\n";
        changed_.notify_all();
    }
    // Text sent before this is still delivered: underflow() reports the end only once nothing is
    // pending, so a last message followed directly by end() is not lost.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

protected:
    // The stream calls this when it has used up its characters. It takes whatever is pending,
    // perhaps several lines, and moves it into a string that send() never touches; appending to
    // the string being read could reallocate it under the reader.
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        // The condition covers false wake-ups as well as a line that was sent before the reader
        // began to wait.
        changed_.wait(lock, [&] { return !pending_.empty() || ended_; });
        if (pending_.empty()) return traits_type::eof();
        current_ = std::move(pending_);
        // A moved-from string holds an unspecified value, and the next wait relies on empty().
        pending_.clear();
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        // The conversion keeps a byte of 0xFF from looking like the end of input. The character is
        // returned but not consumed, as underflow() requires.
        return traits_type::to_int_type(current_.front());
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // The first string is shared and guarded by the mutex; the second is used by the reading
    // thread alone.
    std::string pending_, current_;
    bool ended_ = false;
};

// Standard output of a live session: the answers written so far.
class AnswerSink : public std::streambuf {
public:
    // Polled by the test while the session is writing. With no line break yet, rfind() gives npos,
    // and npos + 1 wraps to 0, so nothing is parsed. The parsed message is not const, so asking a
    // message without an id for it yields null instead of failing. A missing answer is an empty
    // optional, which lets the caller keep polling.
    std::optional<json> answerTo(const json& id) const {
        std::lock_guard lock(mutex_);
        // Answers arrive a character at a time: a line still being written is not read yet.
        std::istringstream lines(text_.substr(0, text_.rfind('\n') + 1));
        for (std::string line; std::getline(lines, line);)
            if (json message = json::parse(line); message["id"] == id) return message;
        return std::nullopt;
    }
    // Counts line breaks, so an answer still being written is not counted.
    size_t lineCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
    }

protected:
    // The buffer sets up no put area, so each character comes through here and takes the lock by
    // itself. A reader can therefore get in between two characters of one answer.
    int_type overflow(int_type c) override {
        std::lock_guard lock(mutex_);
        if (c != traits_type::eof()) text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// An answers' stream that keeps which threads wrote to it or flushed it.
class ThreadWatchingSink : public std::streambuf {
public:
    // Tells whether this thread ever wrote a character or flushed. It is asked about the thread
    // that runs the reading loop.
    bool touchedBy(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        return threads_.contains(thread);
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        if (c != traits_type::eof()) text_.push_back(traits_type::to_char_type(c));
        return c;
    }
    // A flush without new text never reaches overflow(), so it has to be recorded here for the
    // thread behind it to be seen.
    int sync() override {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        return 0;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
    std::string text_;
};

class MCPServerTest : public ::testing::Test {
protected:
    // Read by the handler below when a request arrives, and so declared before the server. While
    // unset, requests get a bare success.
    std::optional<IPCFailure> failure;
    ScriptedServer app{[this](IPCMethod, const IPCParams&) {
        if (failure) throw *failure;
        IPCResult result;
        result.ok = true;
        return result;
    }};
    // Gets the socket's path directly, with no environment variable involved. It has to come after
    // the scripted application, which supplies the path.
    MCPServer server{IPCClient(app.socket())};

    // For messages that must be answered. If nothing comes back the test fails but goes on with a
    // null value, so the caller does not dereference an empty optional.
    json answer(const json& message) {
        auto reply = server.handle(message.dump());
        EXPECT_TRUE(reply.has_value()) << message;
        return reply.value_or(json());
    }
    // Passes the arguments on as they are, so a test can also hand over something that is not an
    // object.
    json call(const std::string& tool, const json& arguments) {
        return answer({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}});
    }
};

// A known revision is echoed, and an unknown one such as 1999-01-01 is answered with 2025-11-25.
// The same server takes several handshakes in a row, which a later test uses to switch revisions.
TEST_F(MCPServerTest, NegotiatesTheProtocolVersion) {
    // The lambda's return type drops the reference, so the result is copied out before the
    // temporary answer is gone.
    auto init = [&](const char* version) {
        return answer({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", version}, {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}})["result"];
    };
    EXPECT_EQ(init("2025-03-26")["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init("1999-01-01")["protocolVersion"], "2025-11-25");
    json result = init("2025-06-18");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(result["capabilities"], (json{{"tools", json::object()}}));
    EXPECT_EQ(result["serverInfo"]["name"], "velloran");
    // The system as it runs here, not a Mac.
    std::string instructions = result["instructions"];
    EXPECT_NE(instructions.find("Linux"), std::string::npos);
    EXPECT_NE(instructions.find("NotesSim"), std::string::npos);
    EXPECT_EQ(instructions.find("Mac"), std::string::npos);
    // An id may be a string and must come back as one. Comparing the whole object also rules out
    // additional keys.
    EXPECT_EQ(answer({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}),
              (json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
}

// Uses the JSON-RPC codes: -32700 for text that does not parse, -32600 for JSON that is no valid
// request, -32601 for an unknown method and -32602 for bad parameters.
TEST_F(MCPServerTest, ProtocolErrorsAndNotifications) {
    EXPECT_EQ(server.handle("{oops")->at("error")["code"], -32700);
    EXPECT_EQ(server.handle("[1]")->at("error")["code"], -32600);
    // An object cannot serve as an id, so the request is invalid although its method exists.
    EXPECT_EQ(server.handle(R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})")->at("error")["code"], -32600);
    // A wrong version, the number 2.0 in place of the string, and no version at all. The id is
    // still read from the refused message, so the client can match the refusal to its request.
    for (const char* version : {R"("jsonrpc":"1.0",)", R"("jsonrpc":2.0,)", ""}) {
        auto refused = server.handle(std::string("{") + version + R"("id":3,"method":"tools/list"})");
        ASSERT_TRUE(refused) << version;
        EXPECT_EQ(refused->at("error")["code"], -32600) << version;
        EXPECT_EQ(refused->at("id"), 3) << version;
    }
    EXPECT_EQ(answer({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/list"}})["error"]["code"], -32601);
    // A message without an id is a notification, and one with a result is itself an answer;
    // replying to either would confuse the client.
    EXPECT_FALSE(server.handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_FALSE(server.handle(R"({"jsonrpc":"2.0","id":9,"result":{}})"));
    // An id without a method is neither a request nor an answer.
    auto noMethod = server.handle(R"({"jsonrpc":"2.0","id":5})");
    ASSERT_TRUE(noMethod);
    EXPECT_EQ(noMethod->at("error")["code"], -32600);
    EXPECT_EQ(noMethod->at("id"), 5);

    // Malformed calls stay JSON-RPC errors under every revision.
    EXPECT_EQ(call("app_status", json::object())["error"]["code"], -32602);
    EXPECT_EQ(call("notes_get", json::array({"U1"}))["error"]["code"], -32602);
    EXPECT_EQ(answer({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"}, {"params", json::object()}})["error"]["code"],
              -32602);
    EXPECT_TRUE(app.requests().empty());
}

// Each argument that breaks its schema, and the argument the error must name.
TEST_F(MCPServerTest, ArgumentErrorsNameTheArgumentBeforeAnythingIsSent) {
    struct Case {
        std::string tool;
        json arguments;
        // The name expected in double quotes somewhere in the message.
        std::string argument;
    };
    // Several rows look right at first sight. 2026-02-30 has the form of a date but is no day, and
    // 2026-09-01T08:00:00 lacks a time zone. A day is enough for a search but not for
    // expectedModified, and the values in vars must be strings, so the number 36 is refused.
    const std::vector<Case> cases = {
        {"notes_get", json::object(), "id"},
        {"notes_get", {{"id", nullptr}}, "id"},
        {"notes_get", {{"id", "U1"}, {"bogus", 1}}, "bogus"},
        {"notes_get", {{"id", 7}}, "id"},
        {"notes_get", {{"id", "U1"}, {"format", "pdf"}}, "format"},
        {"notes_search", {{"limit", "20"}}, "limit"},
        {"notes_search", {{"limit", 101}}, "limit"},
        {"notes_search", {{"limit", -1}}, "limit"},
        {"notes_search", {{"limit", 2.5}}, "limit"},
        {"notes_search", {{"dateField", "changed"}}, "dateField"},
        {"notes_search", {{"since", "2026/09/01"}}, "since"},
        {"notes_search", {{"until", "2026-02-30"}}, "until"},
        {"notes_search", {{"since", "2026-09-01T08:00:00"}}, "since"},
        {"notes_search", {{"tag", "#"}}, "tag"},
        {"notes_search", {{"tag", " "}}, "tag"},
        {"notes_append", {{"id", "U1"}, {"expectedModified", "2026-09-01"}}, "expectedModified"},
        {"notes_append", {{"id", "U1"}, {"interactive", "yes"}}, "interactive"},
        {"notes_get_many", {{"ids", json::array({"U1", 2})}}, "ids"},
        {"notes_create_from_template", {{"folder", "f"}, {"template", "t"}, {"vars", {{"week", 36}}}}, "vars"},
        {"publish_note", {{"platform", "tiktok"}}, "platform"},
        {"publish_note", {{"platform", "md"}, {"choice", -1}}, "choice"},
    };
    // The current revision hands the error to the model as a tool result.
    for (const Case& c : cases) {
        // No handshake has taken place on this server yet, so these calls show the behaviour it
        // starts with.
        json reply = call(c.tool, c.arguments);
        std::string text = reply["result"]["content"][0].value("text", "");
        EXPECT_EQ(reply["result"]["isError"], true) << c.tool << " " << c.arguments;
        EXPECT_TRUE(text.starts_with("INVALID_ARGUMENT: ")) << text;
        EXPECT_NE(text.find("\"" + c.argument + "\""), std::string::npos) << text;
    }
    // Earlier revisions answer with a JSON-RPC error that names it.
    answer({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
            {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}});
    // The handshake just above changed the revision held by this same server, so the table now
    // gives errors in the other form. The two loops cannot swap places for that reason.
    for (const Case& c : cases) {
        json reply = call(c.tool, c.arguments);
        EXPECT_EQ(reply["error"]["code"], -32602) << c.tool << " " << c.arguments;
        EXPECT_NE(reply["error"].value("message", "").find("\"" + c.argument + "\""), std::string::npos) << reply;
    }
    EXPECT_TRUE(app.requests().empty());
}

// The errors reach the user through the agent: they speak the user's language, as the command line does.
TEST_F(MCPServerTest, ArgumentErrorsAreSaidInTheUsersWords) {
    struct Case {
        std::string tool;
        json arguments;
        // The full message without its code prefix, which the comparison adds.
        std::string text;
    };
    // Long values are cut after 80 characters and followed by their full length. In the last row
    // the offending item is an array, quoted as JSON: 900000 letters plus two brackets and two
    // quotes make 900004, and the first 80 characters are a bracket, a quote and 78 letters. The
    // strings with a NUL give their length, 12 and 3, because a plain literal would end at that
    // character.
    const std::vector<Case> cases = {
        {"notes_get", json::object(), "notes_get 缺少参数 \"id\"。"},
        {"notes_get", {{"id", "U1"}, {"bogus", 1}}, "notes_get 没有参数 \"bogus\"。它的参数有：id、format、part。"},
        {"notes_list_tags", {{"tag", "x"}}, "notes_list_tags 不带参数（收到 \"tag\"）。"},
        {"notes_get", {{"id", 7}}, "参数 \"id\" 要是字符串（收到 7）。"},
        {"notes_get", {{"id", "U1"}, {"format", "pdf"}}, "参数 \"format\" 只能是 markdown、md、html、text、json（收到“pdf”）。"},
        {"notes_search", {{"limit", 101}}, "参数 \"limit\" 要在 1 到 100 之间（收到 101）。"},
        // An empty list would read as no match.
        {"notes_search", {{"limit", 0}}, "参数 \"limit\" 要在 1 到 100 之间（收到 0）。"},
        {"notes_search", {{"limit", 2.5}}, "参数 \"limit\" 要是整数（收到 2.5）。"},
        {"notes_search", {{"since", "2026/09/01"}},
         "参数 \"since\" 要是日期（如 2026-09-01）或 ISO 8601 日期时间（如 2026-09-01T08:00:00Z），收到“2026/09/01”。"},
        {"notes_search", {{"tag", "#"}}, "参数 \"tag\" 要写出标签名，不能是空的。"},
        {"notes_append", {{"id", "U1"}, {"interactive", "yes"}}, "参数 \"interactive\" 只能是 true 或 false（收到 \"yes\"）。"},
        {"notes_append", {{"id", "U1"}, {"expectedModified", "2026-09-01"}},
         "参数 \"expectedModified\" 要是带时区的 ISO 8601 日期时间，例如 2026-09-01T08:00:00Z（收到“2026-09-01”）。"},
        {"notes_get_many", {{"ids", json::array({"U1", 2})}}, "参数 \"ids\" 的每一项都要是字符串（收到 2）。"},
        {"publish_note", {{"platform", "md"}, {"choice", -1}}, "参数 \"choice\" 不能小于 0（收到 -1）。"},
        // Blank, they would be taken for not given: the default folder or theme would be used, the title made
        // from the text.
        {"publish_note", {{"platform", "md"}, {"out", " "}}, "参数 \"out\" 不能是空的。"},
        {"publish_note", {{"platform", "xhs"}, {"theme", ""}}, "参数 \"theme\" 不能是空的。"},
        {"notes_create", {{"folder", "Work"}, {"title", " "}, {"markdown", "# 周报"}}, "参数 \"title\" 不能是空的。"},
        // A NUL is named, not quoted: the message would end there. A long value is quoted in part.
        {"notes_search", {{"until", std::string("2026-09-01\0x", 12)}}, "until 不能包含空字符（U+0000）。"},
        {"notes_get", {{"id", "U1"}, {"format", std::string("md\0", 3)}}, "format 不能包含空字符（U+0000）。"},
        {"notes_search", {{"since", std::string(900'000, '9')}},
         "参数 \"since\" 要是日期（如 2026-09-01）或 ISO 8601 日期时间（如 2026-09-01T08:00:00Z），收到“" +
             std::string(80, '9') + "…（共 900000 个字）”。"},
        {"notes_get_many", {{"ids", json::array({"U1", json::array({std::string(900'000, 'x')})})}},
         "参数 \"ids\" 的每一项都要是字符串（收到 [\"" + std::string(78, 'x') + "…（共 900004 个字））。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.tool, c.arguments)["result"]["content"][0].value("text", ""), "INVALID_ARGUMENT: " + c.text)
            << c.tool << " " << c.arguments;
    // A call the server cannot take at all is refused in the same words.
    EXPECT_EQ(call("notes_serch", json::object())["error"]["message"], "没有名为“notes_serch”的工具。");
    EXPECT_EQ(call("notes_get", json::array({"U1"}))["error"]["message"], "notes_get 的参数（arguments）要是对象。");
    EXPECT_TRUE(app.requests().empty());
}

// The same day in both places is a valid range: each bound is converted with its own flag, as the
// comparison with parseDay shows. The limits 100 and 1 are the two ends of what is allowed.
TEST_F(MCPServerTest, SinceAndUntilTakeADayOrADateTime) {
    json reply = call("notes_search", {{"since", "2026-09-01"}, {"until", "2026-09-01"}, {"limit", 100}});
    EXPECT_EQ(reply["result"]["isError"], false) << reply;
    json exact = call("notes_search", {{"since", "2026-09-01T08:00:00+08:00"}, {"limit", 1}});
    EXPECT_EQ(exact["result"]["isError"], false) << exact;
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].second.since, CLIActions::parseDay("2026-09-01", false));
    EXPECT_EQ(requests[0].second.until, CLIActions::parseDay("2026-09-01", true));
    EXPECT_EQ(requests[0].second.limit, 100);
    // Eight o'clock at +08:00 is midnight UTC, so the offset must have been applied.
    EXPECT_EQ(requests[1].second.since, Date::parseISO8601("2026-09-01T00:00:00Z"));
    // A bound that was not given stays unset; no default is filled in.
    EXPECT_EQ(requests[1].second.until, std::nullopt);
}

// A tag is taken as Notes shows it, with its "#"; a range that ends before it starts is refused in the
// command line's words.
TEST_F(MCPServerTest, TagsWithTheirHashAndRangesThatEndBeforeTheyStart) {
    EXPECT_EQ(call("notes_search", {{"tag", "#菜谱"}})["result"]["isError"], false);
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second.tag, "菜谱");

    // The first range is off by a day, the second by one second, so the check has to compare full
    // times and not just dates.
    for (const json& range : {json{{"since", "2026-09-02"}, {"until", "2026-09-01"}},
                              json{{"since", "2026-09-01T12:00:00Z"}, {"until", "2026-09-01T11:59:59Z"}}}) {
        json reply = call("notes_search", range);
        EXPECT_EQ(reply["result"]["isError"], true) << range;
        EXPECT_EQ(reply["result"]["content"][0]["text"], "INVALID_ARGUMENT: since 的日期在 until 之后，这段时间是空的。");
    }
    // The one request is the tag search from above; neither range was sent.
    EXPECT_EQ(app.requests().size(), 1u);
}

// Pins the list from both sides: there are 15 tools, and the table below has 15 names that must
// each be found, so an unexpected tool cannot slip in. A new tool or parameter has to be added to
// the table too.
TEST_F(MCPServerTest, ToolsListTheParametersTheirMethodsRead) {
    json tools = answer({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}})["result"]["tools"];
    ASSERT_EQ(tools.size(), 15u);
    std::map<std::string, json> byName;
    for (const json& tool : tools) {
        byName[tool["name"]] = tool;
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        // Every tool that writes warns that cancelling does not take the write back.
        std::string description = tool["description"];
        // Each listed name must map back to a method, since the result is dereferenced. The
        // comparison works both ways: a tool that only reads must not carry the warning.
        bool writes = IPCMethods::writes(*IPCMethods::fromMCP(tool["name"].get<std::string>()));
        EXPECT_EQ(description.find("does not undo a write") != std::string::npos, writes) << tool["name"];
    }
    // The command line has lab-run, but the tools offered to agents leave it out.
    EXPECT_FALSE(byName.count("lab_run"));

    // What each method reads, and what it refuses to go without.
    struct Expected {
        // Held as sets, so the order in which the schema lists its parameters does not matter.
        std::set<std::string> properties;
        std::set<std::string> required;
    };
    std::map<std::string, Expected> expected = {
        {"notes_list_folders", {{}, {}}},
        {"notes_search", {{"query", "folder", "tag", "since", "until", "dateField", "limit"}, {}}},
        {"notes_get", {{"id", "format", "part"}, {"id"}}},
        {"notes_get_many", {{"ids", "format"}, {"ids"}}},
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
        // A schema may leave out "required" when nothing is; the empty array stands in for it.
        for (const json& property : schema.value("required", json::array())) required.insert(property);
        EXPECT_EQ(properties, want.properties) << name;
        EXPECT_EQ(required, want.required) << name;
    }
    const json& search = byName["notes_search"]["inputSchema"]["properties"];
    // The type is "integer" and not "number", in line with the refusal of 2.5 above.
    EXPECT_EQ(search["limit"]["type"], "integer");
    EXPECT_EQ(search["since"]["type"], "string");
    EXPECT_EQ(byName["skills_run"]["inputSchema"]["properties"]["ids"]["type"], "array");
    EXPECT_EQ(byName["publish_note"]["inputSchema"]["properties"]["aiRewrite"]["type"], "boolean");
}

// First a call that succeeds, then the same server with an application that refuses. Exactly one
// request for the first call means that nothing is sent ahead of it or repeated.
TEST_F(MCPServerTest, CallsSendOneRequestAndReportFailuresAsToolErrors) {
    json ok = call("notes_upsert_section", {{"id", "U1"}, {"heading", "小结"}, {"markdown", "x"},
                                            {"expectedModified", "2026-09-01T10:00:00Z"}});
    EXPECT_EQ(ok["result"]["isError"], false);
    // The text of a successful result is the application's reply as compact JSON.
    EXPECT_EQ(ok["result"]["content"][0]["text"], R"({"ok":true})");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, IPCMethod::upsertSection);
    EXPECT_EQ(requests[0].second.heading, "小结");
    EXPECT_EQ(requests[0].second.expectedModified, Date::parseISO8601("2026-09-01T10:00:00Z"));

    // A refusal by the application is still a completed call for the protocol, so it comes back as
    // a tool result marked as an error, with the description unchanged.
    failure = IPCFailure("UNSAFE_WRITE", "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。");
    json refused = call("notes_append", {{"id", "U1"}, {"markdown", "x"}});
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(refused["result"]["content"][0]["text"], failure->description());
}

// Four lines go in and two answers come out: the blank line and the notification get none. The
// output is read right after serve() returns, so the answer to the tool call must have been
// written by then.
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

// A client matches answers by id: each comes back as the text it was sent, a number past 64 bits or with
// a fraction included, which a double would round.
TEST_F(MCPServerTest, IdsComeBackAsTheyWereSent) {
    // The first id is 2 to the power of 64, one more than an unsigned 64-bit number holds. 1.50
    // would lose its last zero if printed from a number, and "abc" includes its quotes.
    for (std::string id : {"18446744073709551616", "1.50", "-7", "\"abc\"", "12345678901234567890123"}) {
        SCOPED_TRACE(id);
        // One request that succeeds and one with an unknown method, because results and errors
        // both have to carry the id.
        std::istringstream input(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n" +
                                 R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"nothing"})" "\n");
        std::ostringstream output;
        server.serve(input, output);
        std::string text = output.str();
        // Compared as raw text, since parsing the answer here could round the id as well. The id
        // must be the first key: once at the very start, once right after a line break.
        std::string expected = R"({"id":)" + id + ",";
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
        EXPECT_EQ(text.find(expected), 0u);
        EXPECT_NE(text.find("\n" + expected), std::string::npos);
    }
}

// Standard input is tied to standard output, so reading flushes it; done beside a call writing its answer,
// the flush sent that answer twice and every later one a line late. Only the calls touch the stream here.
TEST_F(MCPServerTest, ReadingTheNextRequestLeavesTheAnswersAlone) {
    // The dateField is an array where a string is required, so each of the 50 calls is refused
    // without reaching the application, and the answers follow one another closely.
    std::string lines;
    for (int id = 1; id <= 50; ++id)
        lines += json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                      {"params", {{"name", "notes_search"}, {"arguments", {{"dateField", json::array({1, "x", nullptr})}}}}}}
                     .dump() + "\n";
    std::istringstream input(lines);
    ThreadWatchingSink sink;
    std::ostream output(&sink);
    // Sets up by hand the tie that std::cin and std::cout have from the start.
    input.tie(&output);
    server.serve(input, output);

    // serve() runs on this thread, so it may read here but must leave writing and flushing to
    // other threads.
    EXPECT_FALSE(sink.touchedBy(std::this_thread::get_id()));
    // Whatever serve() does with the tie meanwhile, the caller must find it as it was.
    EXPECT_EQ(input.tie(), &output);
    // A multiset shows a repeated answer as a count of 2, where a set would hide it. The order is
    // not checked, and a garbled line would make the parser throw.
    std::multiset<int> ids;
    std::istringstream answers(sink.text());
    for (std::string line; std::getline(answers, line);) ids.insert(json::parse(line)["id"].get<int>());
    for (int id = 1; id <= 50; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    EXPECT_TRUE(app.requests().empty());
}

// A session goes on while a call waits for the application: pings and other calls are answered,
// and a cancelled call stops waiting and sends nothing.
TEST(MCPServerSessionTest, ASlowCallDoesNotBlockTheSession) {
    // The first gate tells the test that the slow call has reached the application; the second
    // keeps it there.
    Gate entered, release;
    // Set on the server's thread and read by the test, hence atomic. If the second gate gives up
    // waiting, the call was let go by time and not by the cancellation, and the test would prove
    // nothing.
    std::atomic<bool> heldTillTheGateGaveUp = false;
    ScriptedServer app([&](IPCMethod, const IPCParams& params) {
        // Only this id is held, so other calls to the same application return at once.
        if (params.id == "slow") {
            entered.open();
            if (!release.wait()) heldTillTheGateGaveUp = true;
        }
        IPCResult result;
        result.ok = true;
        return result;
    });
    MCPServer server{IPCClient(app.socket())};
    LineFeed feed;
    AnswerSink sink;
    std::istream input(&feed);
    std::ostream output(&sink);
    // serve() returns when the input ends, so it needs its own thread while the test talks to it.
    std::thread session([&] { server.serve(input, output); });
    auto request = [](int id, const std::string& method, const json& params) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    };
    auto toolCall = [&](int id, const std::string& tool, const json& arguments) {
        return request(id, "tools/call", {{"name", tool}, {"arguments", arguments}});
    };

    feed.send(toolCall(1, "notes_get", {{"id", "slow"}}));
    // The ping proves something only once the slow call is inside the application. These checks
    // are EXPECT and not ASSERT, because returning before join() would destroy a running thread
    // and end the process.
    EXPECT_TRUE(entered.wait());
    feed.send(request(2, "ping", json::object()));
    EXPECT_TRUE(eventually([&] { return sink.answerTo(2).has_value(); }));
    // Goes further than the ping: this call also has to reach the application and come back while
    // the first one is held there.
    feed.send(toolCall(3, "notes_open", {{"id", "U1"}}));
    EXPECT_TRUE(eventually([&] { return sink.answerTo(3).has_value(); }));
    EXPECT_EQ(sink.answerTo(3)->at("result")["isError"], false);

    // The cancellation is a notification: it has no id of its own and names the call by requestId.
    // The ping after it checks that the session is still alive before the input ends.
    feed.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
    feed.send(request(4, "ping", json::object()));
    feed.end();
    // The session ends with the application still holding the cancelled call: it stopped waiting.
    session.join();
    // Opened after the join and not before; otherwise the session might have ended because the
    // slow call got its answer.
    release.open();
    EXPECT_FALSE(heldTillTheGateGaveUp);
    EXPECT_FALSE(sink.answerTo(1));
    EXPECT_TRUE(sink.answerTo(4));
    // The answers to 2, 3 and 4. The cancelled call leaves no line, and neither does the
    // cancellation.
    EXPECT_EQ(sink.lineCount(), 3u);
}

}  // namespace
}  // namespace velloran
