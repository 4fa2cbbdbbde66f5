#include "IPC/IPCCodec.h"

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
        if (response.error->data) throw *response.error->data;
        throw IPCFailure("READ_FAILED", "Quorvel 返回了无法识别的错误。");
    }
    return response.result.value_or(IPCResult{});
}

std::string respond(std::string_view line, const IPCHandler& handler) {
    RPCRequest request;
    try {
        request = IPCJSON::decodeRecord<RPCRequest>(line);
    } catch (const std::exception&) {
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
        return failureData(request.id, IPCFailure::otherError());
    }
    try {
        return IPCJSON::encodeRecord(response);
    } catch (const std::exception&) {
        return failureData(request.id, IPCFailure("READ_FAILED", "结果无法编码。"));
    }
}

std::string failureData(const std::optional<RPCID>& id, const IPCFailure& failure) {
    RPCResponse response;
    response.id = id;
    response.error = RPCErrorBody{-32000, failure.message, failure};
    try {
        return IPCJSON::encodeRecord(response);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace velloran::IPCCodec
