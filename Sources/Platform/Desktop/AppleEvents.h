#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Clock.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// An Apple Event: its class and id (four-character codes as text) and its parameters by keyword. A
// descriptor is a session value: text, number, bool, or a dictionary of keywords for a record.
struct AppleEvent {
    std::string eventClass;
    std::string eventID;
    SessionDict parameters;
};

// Error numbers of a send that failed.
namespace AppleEventError {
inline constexpr int32_t applicationNotRunning = -600;
inline constexpr int32_t timedOut = -1712;
}  // namespace AppleEventError

// Sending Apple Events to another application and waiting for the reply.
class AppleEvents {
public:
    virtual ~AppleEvents() = default;
    // The reply's parameters, or the send's error number. Blocks its thread at most `timeout`.
    virtual std::variant<SessionDict, int32_t> send(std::string_view bundleID, const AppleEvent& event,
                                                    Clock::Duration timeout) = 0;
};

// No session: no application runs to answer.
class UnservedAppleEvents : public AppleEvents {
public:
    std::variant<SessionDict, int32_t> send(std::string_view, const AppleEvent&, Clock::Duration) override {
        return AppleEventError::applicationNotRunning;
    }
};

}  // namespace velloran
