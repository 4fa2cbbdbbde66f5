#pragma once

#include <memory>

#include "Platform/Desktop/AppleEvents.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// Apple Events to the desktop session's applications. The session answers {"reply": parameters} or
// {"error": number}; a session that does not answer within the event's own time-out fails the send as
// the platform does when the target does not reply in time.
class SessionAppleEvents : public AppleEvents {
public:
    explicit SessionAppleEvents(std::shared_ptr<SessionConnection> connection) : connection_(std::move(connection)) {}

    std::variant<SessionDict, int32_t> send(std::string_view bundleID, const AppleEvent& event, Clock::Duration timeout) override;

private:
    std::shared_ptr<SessionConnection> connection_;
};

}  // namespace velloran
