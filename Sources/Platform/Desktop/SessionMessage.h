#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Platform/Desktop/AXError.h"
#include "Platform/Desktop/SessionMethod.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The version both ends of a connection name in their hello; a session refuses another.
inline constexpr int64_t sessionProtocolVersion = 1;

// The first message each way. A client names its role, and an application its bundle identifier and
// process id; the session answers with its own.
struct SessionHello {
    int64_t protocol = sessionProtocolVersion;
    SessionRole role = SessionRole::app;
    std::string bundleID;
    int32_t pid = 0;
    bool operator==(const SessionHello&) const = default;
};

// A call of a client, answered by exactly one reply with the same id.
struct SessionCall {
    uint64_t id = 0;
    SessionMethod method = SessionMethod::axIsTrusted;
    SessionDict arguments;
    bool operator==(const SessionCall&) const = default;
};

struct SessionReply {
    uint64_t id = 0;
    AXResult<SessionValue> result = SessionValue();
    bool operator==(const SessionReply&) const = default;
};

// Something that happened in the session, sent to a client unasked.
struct SessionEvent {
    std::string name;
    SessionDict arguments;
    bool operator==(const SessionEvent&) const = default;
};

using SessionMessage = std::variant<SessionHello, SessionCall, SessionReply, SessionEvent>;

}  // namespace velloran
