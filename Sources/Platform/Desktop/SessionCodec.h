#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Desktop/SessionMessage.h"

// The desktop session's messages as JSON lines, the same on the socket and on the in-process loopback.
//
//   {"hello": {"protocol": 1, "role": "app", "bundleID": "...", "pid": 42}}
//   {"id": 7, "call": "ax.attribute", "arguments": {"element": V, "attribute": V}}
//   {"id": 7, "value": V}            or    {"id": 7, "error": -25205}
//   {"event": "ax.notification", "arguments": {...}}
//
// A value V is JSON null (none), a string (text), a number, true or false, or an object with one member
// that names its kind: {"number": "inf"|"-inf"|"nan"} for a number JSON cannot hold, {"range": [loc,
// len]}, {"rect": [x, y, w, h]}, {"point": [x, y]}, {"size": [w, h]}, {"element": {"pid", "id"}},
// {"array": [V...]}, {"dict": {"key": V...}}, {"attributed": {"text": "...", "runs": [{"range": [loc,
// len], "attributes": {"key": V...}}]}}, {"data": "base64"}. Coordinates inside a rect, point or size
// may be "inf", "-inf" or "nan" too.
namespace velloran::SessionCodec {

// A line that is no message of the protocol. When it is a call whose id could be read, the id comes
// along so that the call still gets its one answer.
class Malformed : public std::runtime_error {
public:
    Malformed(const std::string& reason, std::optional<uint64_t> callID = std::nullopt)
        : std::runtime_error(reason), callID(callID) {}
    std::optional<uint64_t> callID;
};

// One line without its line feed.
std::string encode(const SessionMessage& message);
// The same into `line`, in place of what it held; its room is kept, so that a buffer used message after
// message is not allocated again for each long value.
void encode(const SessionMessage& message, std::string& line);
// Throws Malformed.
SessionMessage decode(std::string_view line);

}  // namespace velloran::SessionCodec
