#include "CLI/MCPServer.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <istream>
#include <list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CLI/MCPTools.h"
#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCJSON.h"
#include "Platform/Unicode.h"

namespace velloran {

using nlohmann::json;

namespace {

constexpr std::array<const char*, 4> protocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// From this revision on, arguments that fail validation are a tool error, so that the model can
// correct them; earlier revisions answer them with a JSON-RPC error.
constexpr std::string_view argumentErrorsAsResultsFrom = "2025-11-25";

const char* const instructions =
    "These tools read and write the user's notes through the Quorvel app running on this Linux computer. Quorvel "
    "reads the Notes library database (NoteStore.sqlite, kept here by NotesSim, the stand-in for the Notes app) and "
    "writes through NotesSim's scripting, keeping a backup and refusing writes that could lose content. Find notes "
    "with notes_search or notes_list_folders, read them with notes_get, and write with notes_create, notes_append "
    "or notes_upsert_section. A write that was sent is not undone when its call is cancelled: read the note again "
    "before retrying. Failures come back as \"CODE: message\"; the application's messages are Chinese and meant "
    "for the user, and an argument error names the argument.";

// A JSON-RPC error to answer with.
struct ProtocolError {
    int code;
    std::string message;
};

json resultReply(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json errorReply(const json& id, const ProtocolError& error) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

json initializeResult(const json& params) {
    std::string version = protocolVersions.front();
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string())
        for (const char* known : protocolVersions)
            if (params["protocolVersion"] == known) version = known;
    return {
        {"protocolVersion", version},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo", {{"name", "velloran"}, {"version", std::string(IPC::appVersion)}}},
        {"instructions", instructions},
    };
}

json toolResult(const std::string& text, bool isError) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

// The raw text of the numbers in a message that are not whole numbers of 64 bits, which a JSON number
// holds only as a double: the message's id and a cancellation's request id, to be matched and echoed exactly.
struct NumberTexts {
    std::optional<std::string> id, requestId;

    static NumberTexts of(const std::string& text) {
        NumberTexts found;
        Reader reader{found};
        json::sax_parse(text, &reader);
        return found;
    }

private:
    // Keeps the member name each open object is at; arrays are marked apart.
    struct Reader {
        NumberTexts& found;
        std::vector<std::string> keys;

        bool null() { return true; }
        bool boolean(bool) { return true; }
        bool number_integer(json::number_integer_t) { return true; }
        bool number_unsigned(json::number_unsigned_t) { return true; }
        bool number_float(json::number_float_t, const std::string& text) {
            if (keys.size() == 1 && keys[0] == "id") found.id = text;
            if (keys.size() == 2 && keys[0] == "params" && keys[1] == "requestId") found.requestId = text;
            return true;
        }
        bool string(std::string&) { return true; }
        bool binary(json::binary_t&) { return true; }
        bool start_object(std::size_t) {
            keys.emplace_back();
            return true;
        }
        bool key(std::string& name) {
            keys.back() = name;
            return true;
        }
        bool end_object() {
            keys.pop_back();
            return true;
        }
        bool start_array(std::size_t) {
            keys.emplace_back("[");
            return true;
        }
        bool end_array() {
            keys.pop_back();
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    };
};

// An id as the JSON text it was sent as: a number past 64 bits keeps its digits, which a double would round.
std::string textOf(const json& id, const std::optional<std::string>& raw) {
    return id.is_number_float() && raw ? *raw : id.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The line of a reply, its id written as the request's text.
std::string line(const json& message, const std::string& id) {
    json rest = message;
    rest.erase("id");
    std::string members = rest.dump(-1, ' ', false, json::error_handler_t::replace);
    return "{\"id\":" + id + (members.size() > 2 ? "," + members.substr(1) : "}");
}

// The tool calls that serve() runs beside its reading, each on a thread of its own, and the output
// that they and the reading share.
class CallRunner {
public:
    using Work = std::function<json(IPCCancellation*)>;

    explicit CallRunner(std::ostream& output) : output_(output) {}
    ~CallRunner() { finish(); }

    // A reply to the request whose id has this text.
    void send(const json& message, const std::string& id) {
        std::lock_guard lock(mutex_);
        write(message, id);
    }

    // Runs `work` on a new thread once a place is free, and sends its answer unless the call is cancelled.
    void start(const std::string& id, Work work) {
        std::list<Call> ended;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return running() < MCPServer::maxCallsInFlight; });
            ended = takeEnded();
            Call& call = calls_.emplace_back();
            call.id = id;
            call.thread = std::thread([this, &call, work = std::move(work)] {
                json answer;
                try {
                    answer = work(&call.cancellation);
                } catch (const std::exception&) {
                    answer = errorReply(nullptr, {-32603, "Internal error"});
                }
                std::lock_guard lock(mutex_);
                if (!call.cancellation.cancelled()) write(answer, call.id);
                call.ended = true;
                changed_.notify_all();
            });
        }
        join(ended);
    }

    // Cancels the running call whose request id has this text, if there is one.
    void cancel(const std::string& requestId) {
        std::lock_guard lock(mutex_);
        for (Call& call : calls_)
            if (!call.ended && call.id == requestId) call.cancellation.cancel();
    }

    // Waits for every call to end.
    void finish() {
        std::list<Call> ended;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return running() == 0; });
            ended.swap(calls_);
        }
        join(ended);
    }

private:
    struct Call {
        std::string id;
        IPCCancellation cancellation;
        std::thread thread;
        bool ended = false;
    };

    void write(const json& message, const std::string& id) { output_ << line(message, id) << '\n' << std::flush; }

    std::size_t running() const {
        std::size_t count = 0;
        for (const Call& call : calls_) count += call.ended ? 0 : 1;
        return count;
    }

    // Moves the calls that have ended out of the list; their threads are joined outside the lock.
    std::list<Call> takeEnded() {
        std::list<Call> ended;
        for (auto it = calls_.begin(); it != calls_.end();) {
            auto next = std::next(it);
            if (it->ended) ended.splice(ended.end(), calls_, it);
            it = next;
        }
        return ended;
    }

    static void join(std::list<Call>& calls) {
        for (Call& call : calls) call.thread.join();
    }

    std::ostream& output_;
    std::mutex mutex_;  // guards calls_ and the output
    std::condition_variable changed_;
    std::list<Call> calls_;
};

}  // namespace

// One message read from a line.
struct MCPServer::Message {
    json id;  // null when the message has none
    std::string idText = "null";  // the id as sent
    std::string method;  // empty for an answer sent to us
    json params = json::object();
    bool notification = false;
    std::optional<ProtocolError> error;  // the line is no message: answered with this

    static Message read(const std::string& text) {
        Message message;
        json parsed;
        try {
            parsed = IPCJSON::parse(text);
        } catch (const IPCDecodingError&) {
            message.error = ProtocolError{-32700, "Parse error"};
            return message;
        }
        if (!parsed.is_object()) {
            message.error = ProtocolError{-32600, "Invalid request"};
            return message;
        }
        if (parsed.contains("id")) {
            const json& id = parsed["id"];
            if (!id.is_string() && !id.is_number() && !id.is_null()) {
                message.error = ProtocolError{-32600, "Invalid request: the id must be a string or a number"};
                return message;
            }
            message.id = id;
            if (id.is_number_float()) message.idText = textOf(id, NumberTexts::of(text).id);
            else message.idText = textOf(id, std::nullopt);
        }
        // Without it the line is not JSON-RPC 2.0, and the rest of it cannot be read as such.
        if (parsed.value("jsonrpc", json()) != "2.0") {
            message.error = ProtocolError{-32600, "Invalid request: jsonrpc must be \"2.0\""};
            return message;
        }
        if (!parsed.contains("method")) {
            // An answer to a request of ours carries a result or an error; anything else is no message.
            if (!parsed.contains("result") && !parsed.contains("error"))
                message.error = ProtocolError{-32600, "Invalid request: a request needs a method"};
            return message;
        }
        if (!parsed["method"].is_string()) {
            message.error = ProtocolError{-32600, "Invalid request"};
            return message;
        }
        message.method = parsed["method"];
        message.notification = !parsed.contains("id");
        if (parsed.contains("params")) message.params = parsed["params"];
        return message;
    }

    bool isRequest() const { return !method.empty() && !notification; }
};

MCPServer::MCPServer(IPCClient client) : client_(std::move(client)), protocolVersion_(protocolVersions.front()) {}

void MCPServer::serve(std::istream& input, std::ostream& output) {
    // Standard input is tied to standard output: each read would flush the answers' stream from this
    // thread, beside a call writing its answer into it, and a flush meeting a write sent an answer twice.
    std::ostream* tied = input.tie(nullptr);
    CallRunner calls(output);
    std::string text;
    while (std::getline(input, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        Message message = Message::read(text);
        if (message.error) {
            calls.send(errorReply(message.id, *message.error), message.idText);
        } else if (message.method == "notifications/cancelled") {
            if (message.params.is_object() && message.params.contains("requestId")) {
                const json& requestId = message.params["requestId"];
                calls.cancel(textOf(requestId, requestId.is_number_float() ? NumberTexts::of(text).requestId : std::nullopt));
            }
        } else if (!message.isRequest()) {
            continue;
        } else if (message.method == "tools/call") {
            bool asResults = argumentErrorsAsResults();
            calls.start(message.idText, [this, message, asResults](IPCCancellation* cancellation) {
                return answerCall(message, asResults, cancellation);
            });
        } else {
            calls.send(answer(message), message.idText);
        }
    }
    calls.finish();
    input.tie(tied);
}

std::optional<json> MCPServer::handle(const std::string& text) {
    Message message = Message::read(text);
    if (message.error) return errorReply(message.id, *message.error);
    if (!message.isRequest()) return std::nullopt;
    if (message.method == "tools/call") return answerCall(message, argumentErrorsAsResults(), nullptr);
    return answer(message);
}

json MCPServer::answer(const Message& message) {
    if (message.method == "initialize") {
        json result = initializeResult(message.params);
        protocolVersion_ = result["protocolVersion"];
        return resultReply(message.id, result);
    }
    if (message.method == "ping") return resultReply(message.id, json::object());
    if (message.method == "tools/list") {
        json tools = json::array();
        for (const MCPTool& tool : MCPTools::all()) tools.push_back(tool.listing());
        return resultReply(message.id, {{"tools", tools}});
    }
    return errorReply(message.id, {-32601, "Method not found: " + message.method});
}

json MCPServer::answerCall(const Message& message, bool argumentErrorsAsResults,
                           IPCCancellation* cancellation) const {
    try {
        return resultReply(message.id, callTool(message.params, argumentErrorsAsResults, cancellation));
    } catch (const ProtocolError& error) {
        return errorReply(message.id, error);
    }
}

json MCPServer::callTool(const json& params, bool argumentErrorsAsResults, IPCCancellation* cancellation) const {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        throw ProtocolError{-32602, "tools/call 缺少工具名（name）。"};
    const MCPTool* tool = MCPTools::named(params["name"]);
    if (!tool)
        throw ProtocolError{-32602, "没有名为“" + Unicode::abridged(params["name"].get<std::string>()) + "”的工具。"};
    json arguments = params.value("arguments", json::object());
    if (!arguments.is_object() && !arguments.is_null())
        throw ProtocolError{-32602, tool->name() + " 的参数（arguments）要是对象。"};
    IPCParams request;
    try {
        request = tool->params(arguments);
    } catch (const MCPArgumentError& error) {
        if (!argumentErrorsAsResults) throw ProtocolError{-32602, error.what()};
        return toolResult(std::string("INVALID_ARGUMENT: ") + error.what(), true);
    }
    try {
        IPCResult result =
            client_.call(tool->method, request, IPCMethods::answerWait(tool->method), std::nullopt, cancellation);
        return toolResult(IPCJSON::encodeRecord(result), false);
    } catch (const IPCFailure& failure) {
        return toolResult(failure.description(), true);
    } catch (const std::exception& error) {
        return toolResult(std::string("READ_FAILED: ") + error.what(), true);
    }
}

bool MCPServer::argumentErrorsAsResults() const { return protocolVersion_ >= argumentErrorsAsResultsFrom; }

}  // namespace velloran
