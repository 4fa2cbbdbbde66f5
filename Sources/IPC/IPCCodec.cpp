/*
 * Turns calls into JSON-RPC lines and lines back into results, for both ends of the socket. The
 * caller's end uses requestLine and decodeResult, which throws the failure an answer carries. The
 * application's end uses respond, which reads the request member by member, runs the handler and
 * encodes what it returns. The failures respond catches go through failureData, so they become
 * answers and not exceptions.
 */
#include "IPC/IPCCodec.h"

#include <tuple>
#include <type_traits>

#include "Platform/UUID.h"

namespace velloran::IPCCodec {

std::string requestLine(IPCMethod method, const IPCParams& params) {
    RPCRequest request;
    request.id.string = newUUIDString();
    request.method = std::string(toString(method));
    request.params = params;
    return IPCJSON::encodeRecord(request) + "\n";
}

IPCResult decodeResult(std::string_view line) {
    auto response = IPCJSON::decodeRecord<RPCResponse>(line);
    if (response.error) {
        // failureData puts the whole failure here, so the caller catches the code and message the
        // application threw.
        if (response.error->data) throw *response.error->data;
        throw IPCFailure("READ_FAILED", "Quorvel 返回了无法识别的错误。");
    }
    return response.result.value_or(IPCResult{});
}

namespace {

using IPCJSON::JSON;

// A request that is JSON but not a request of ours: what is wrong with it, and its id when that much
// could be read.
struct MalformedRequest {
    std::optional<RPCID> id;
    std::string message;
};

// What a member of this type must hold, in the words of a refusal.
template <typename T>
std::string_view expected() {
    // The last branch takes whatever type is not named above, so a parameter of a new type needs
    // its own branch or its refusal asks for an array of strings.
    if constexpr (std::is_same_v<T, std::string>) return "要文字（字符串）";
    else if constexpr (std::is_same_v<T, bool>) return "要 true 或 false";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "要一个整数";
    else if constexpr (std::is_same_v<T, Date>) return "要一个 ISO 8601 日期时间，例如 2026-09-01T08:00:00Z";
    else if constexpr (std::is_same_v<T, IPCJSON::StringMap>) return "要一个值都是文字的对象";
    else return "要文字（字符串）的数组";
}

// The parameters, member by member, so that a refusal names the member that does not fit.
IPCParams readParams(const JSON& params, const std::optional<RPCID>& id) {
    if (!params.is_object()) throw MalformedRequest{id, "请求的 params 要是一个 JSON 对象。"};
    IPCParams record;
    IPCJSON::ObjectReader reader(params);
    // The fold reads the members in jsonFields order and the first bad one throws, so a refusal
    // names one member even when several are wrong.
    std::apply(
        [&](const auto&... field) {
            auto readOne = [&](const auto& one) {
                using Value = typename std::remove_reference_t<decltype(record.*one.member)>::value_type;
                try {
                    reader.into(record.*one.member, one.key);
                } catch (const IPCDecodingError&) {
                    throw MalformedRequest{id, "请求参数 " + std::string(one.key) + " 不对：" +
                                                   std::string(expected<Value>()) + "。"};
                }
            };
            (readOne(field), ...);
        },
        jsonFields(static_cast<const IPCParams*>(nullptr)));
    return record;
}

std::string requiredText(const JSON& object, const char* key, const std::optional<RPCID>& id) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        throw MalformedRequest{id, "请求缺少文字（字符串）成员 " + std::string(key) + "。"};
    return found->get<std::string>();
}

// A request line as the record; a line that is no JSON at all is an IPCDecodingError.
RPCRequest readRequest(std::string_view line) {
    JSON parsed = IPCJSON::parse(line);
    if (!parsed.is_object()) throw MalformedRequest{std::nullopt, "请求要是一个 JSON 对象（不收数组或其他值）。"};
    RPCRequest request;
    // Read before the other members, so that a refusal about those can carry the id.
    auto id = parsed.find("id");
    if (id == parsed.end()) throw MalformedRequest{std::nullopt, "请求缺少 id。"};
    try {
        request.id = readRPCID(*id);
    } catch (const IPCDecodingError&) {
        throw MalformedRequest{std::nullopt, "请求的 id 只能是字符串、整数或 null。"};
    }
    request.jsonrpc = requiredText(parsed, "jsonrpc", request.id);
    request.method = requiredText(parsed, "method", request.id);
    // Absent and null params both leave the record's params empty; respond then hands the handler
    // default ones.
    if (auto params = parsed.find("params"); params != parsed.end() && !params->is_null())
        request.params = readParams(*params, request.id);
    return request;
}

}  // namespace

std::string respond(std::string_view line, const IPCHandler& handler) {
    RPCRequest request;
    try {
        request = readRequest(line);
    } catch (const MalformedRequest& malformed) {
        return failureData(malformed.id, IPCFailure("INVALID_ARGUMENT", malformed.message));
    } catch (const std::exception&) {
        // MalformedRequest is no std::exception, so what lands here, such as a line that does not
        // parse, has no id to answer with.
        return failureData(std::nullopt, IPCFailure("INVALID_ARGUMENT", "请求不是合法的 JSON。"));
    }
    auto method = parseIPCMethod(request.method);
    if (!method) return failureData(request.id, IPCFailure("INVALID_ARGUMENT", "不认识的方法。"));

    RPCResponse response;
    response.id = request.id;
    try {
        response.result = handler(*method, request.params.value_or(IPCParams{}));
    } catch (const IPCFailure& failure) {
        return failureData(request.id, failure);
    } catch (...) {
        // The caller gets a fixed failure, without the text of what was thrown.
        return failureData(request.id, IPCFailure::otherError());
    }
    try {
        // Encoded outside the handler's try, so a result that cannot be written as JSON is told
        // apart as READ_FAILED.
        return IPCJSON::encodeRecord(response);
    } catch (const std::exception&) {
        return failureData(request.id, IPCFailure("READ_FAILED", "结果无法编码。"));
    }
}

std::string failureData(const std::optional<RPCID>& id, const IPCFailure& failure) {
    RPCResponse response;
    response.id = id;
    // The number is the same for each failure; the code that tells them apart travels in data.
    response.error = RPCErrorBody{-32000, failure.message, failure};
    try {
        return IPCJSON::encodeRecord(response);
    } catch (const std::exception&) {
        // A failure that cannot itself be encoded gives an empty text, so callers must expect one.
        return {};
    }
}

}  // namespace velloran::IPCCodec
