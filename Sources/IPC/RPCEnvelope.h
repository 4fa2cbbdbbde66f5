#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "IPC/IPCFailure.h"
#include "IPC/IPCJSON.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"

// The JSON-RPC 2.0 records around the parameters and the result.
namespace velloran {

// A request id: a string, an integer, or null when neither is set.
struct RPCID {
    std::optional<std::string> string;
    std::optional<std::int64_t> number;

    bool operator==(const RPCID&) const = default;
};

struct RPCRequest {
    std::string jsonrpc = "2.0";
    RPCID id;
    std::string method;
    std::optional<IPCParams> params;
};

struct RPCErrorBody {
    std::int64_t code = -32000;
    std::string message;
    std::optional<IPCFailure> data;
};

struct RPCResponse {
    std::string jsonrpc = "2.0";
    std::optional<RPCID> id;
    std::optional<IPCResult> result;
    std::optional<RPCErrorBody> error;
};

IPCJSON::JSON toJSON(const RPCID& id);
IPCJSON::JSON toJSON(const RPCRequest& request);
RPCRequest fromJSON(const IPCJSON::JSON& json, RPCRequest*);
constexpr auto jsonFields(const RPCErrorBody*) {
    using IPCJSON::Field;
    return std::tuple{Field{"code", &RPCErrorBody::code}, Field{"message", &RPCErrorBody::message},
                      Field{"data", &RPCErrorBody::data}};
}
IPCJSON::JSON toJSON(const RPCResponse& response);
RPCResponse fromJSON(const IPCJSON::JSON& json, RPCResponse*);

// The id member: null, a string or an integer; anything else fails with the description "id".
RPCID readRPCID(const IPCJSON::JSON& json);

}  // namespace velloran
