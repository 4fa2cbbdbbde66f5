/*
 * Sends an Apple Event as one session call and sorts the outcome into reply parameters or an error
 * number. The time-out is used twice: in seconds for the session and as a duration for the local
 * call.
 */
#include "Platform/Desktop/SessionAppleEvents.h"

#include <chrono>
#include <cstdint>

namespace velloran {

std::variant<SessionDict, int32_t> SessionAppleEvents::send(std::string_view bundleID, const AppleEvent& event,
                                                            Clock::Duration timeout) {
    SessionDict arguments{{"bundleID", std::string(bundleID)},
                          {"class", event.eventClass},
                          {"id", event.eventID},
                          {"parameters", event.parameters},
                          {"timeout", std::chrono::duration<double>(timeout).count()}};
    auto answer = connection_->call(SessionMethod::appleEventSend, std::move(arguments), timeout);
    if (!answer.ok()) {
        // cannotComplete counts as a time-out only while the connection is open; otherwise nobody
        // is there to answer.
        bool waitedInVain = answer.error() == AXError::cannotComplete && connection_->isOpen();
        return waitedInVain ? AppleEventError::timedOut : AppleEventError::applicationNotRunning;
    }
    const auto* result = answer.value().as<SessionDict>();
    if (!result) return AppleEventError::applicationNotRunning;
    if (const auto* error = member(*result, "error")) {
        auto number = error->integer();
        // An error of 0, or one too large for 32 bits, is passed over and the reply is looked for
        // instead.
        if (number && *number != 0 && *number >= INT32_MIN && *number <= INT32_MAX) return static_cast<int32_t>(*number);
    }
    const auto* reply = member(*result, "reply");
    if (!reply || !reply->as<SessionDict>()) return AppleEventError::applicationNotRunning;
    return *reply->as<SessionDict>();
}

}  // namespace velloran
