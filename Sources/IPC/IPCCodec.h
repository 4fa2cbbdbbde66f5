#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "IPC/IPCFailure.h"
#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "IPC/RPCEnvelope.h"

namespace velloran {

// Serves one request; called from several connection threads at once. Throwing an IPCFailure
// answers with it; any other exception answers "READ_FAILED".
using IPCHandler = std::function<IPCResult(IPCMethod, const IPCParams&)>;

namespace IPCCodec {

// One request line with a fresh id, ending in exactly one newline.
std::string requestLine(IPCMethod method, const IPCParams& params);

// The result of one response line (without its newline). Throws the IPCFailure it carries, or the
// IPCDecodingError of a line that is not a response.
IPCResult decodeResult(std::string_view line);

// The response (without newline) to one request line. Never throws.
std::string respond(std::string_view line, const IPCHandler& handler);

// An error response; empty when even that cannot be encoded.
std::string failureData(const std::optional<RPCID>& id, const IPCFailure& failure);

}  // namespace IPCCodec

}  // namespace velloran
