#pragma once

#include <memory>

#include "Platform/Desktop/EventTaps.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// Taps in the desktop session: the session holds each key-down for the tap until the handler's verdict
// comes back, and disables the tap when it comes too late. Main thread only.
class SessionEventTaps : public EventTaps {
public:
    explicit SessionEventTaps(std::shared_ptr<SessionConnection> connection,
                              Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    // None without input monitoring, or when the session does not answer.
    std::unique_ptr<EventTap> tapKeyDowns(Handlers handlers) override;

private:
    class Tap;

    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
