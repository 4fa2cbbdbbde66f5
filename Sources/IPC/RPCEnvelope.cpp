/*
 * Converts the request and response records to JSON and back, with readRPCID() and its toJSON()
 * counterpart handling the id for both. The id stays outside the field writer and reader because
 * null is a value of its own there: a request must carry the member, though it may be null, while
 * a response may lack it.
 */
#include "IPC/RPCEnvelope.h"

namespace velloran {

using IPCJSON::JSON;
using IPCJSON::ObjectReader;
using IPCJSON::ObjectWriter;

JSON toJSON(const RPCID& id) {
    if (id.string) return *id.string;
    if (id.number) return *id.number;
    return nullptr;
}

RPCID readRPCID(const JSON& json) {
    if (json.is_null()) return {};
    if (json.is_string()) return {json.get<std::string>(), std::nullopt};
    // 1.0 is no integer to the JSON library and is refused. An integer that cannot be converted
    // falls through to the throw below, so the failure is described as "id" in either case.
    if (json.is_number_integer()) {
        try {
            return {std::nullopt, IPCJSON::integer(json)};
        } catch (const IPCDecodingError&) {
        }
    }
    throw IPCDecodingError("id");
}

JSON toJSON(const RPCRequest& request) {
    JSON json = ObjectWriter()
                    .set("jsonrpc", request.jsonrpc)
                    .set("method", request.method)
                    .set("params", request.params)
                    .done();
    json["id"] = toJSON(request.id);
    return json;
}

RPCRequest fromJSON(const JSON& json, RPCRequest*) {
    ObjectReader r(json);
    RPCRequest request;
    request.jsonrpc = r.required<std::string>("jsonrpc");
    auto id = json.find("id");
    if (id == json.end()) throw IPCDecodingError("id");
    request.id = readRPCID(*id);
    request.method = r.required<std::string>("method");
    request.params = r.optional<IPCParams>("params");
    return request;
}

JSON toJSON(const RPCResponse& response) {
    JSON json = ObjectWriter()
                    .set("jsonrpc", response.jsonrpc)
                    .set("result", response.result)
                    .set("error", response.error)
                    .done();
    if (response.id) json["id"] = toJSON(*response.id);
    return json;
}

RPCResponse fromJSON(const JSON& json, RPCResponse*) {
    ObjectReader r(json);
    RPCResponse response;
    response.jsonrpc = r.required<std::string>("jsonrpc");
    // A null id is read like a missing one, so a response written with an empty RPCID comes back
    // with no id.
    if (auto id = json.find("id"); id != json.end() && !id->is_null()) response.id = readRPCID(*id);
    response.result = r.optional<IPCResult>("result");
    response.error = r.optional<RPCErrorBody>("error");
    return response;
}

}  // namespace velloran
