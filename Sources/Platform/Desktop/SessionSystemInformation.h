#pragma once

#include <memory>

#include "Platform/Desktop/SessionConnection.h"
#include "Platform/Desktop/SystemInformation.h"

namespace velloran {

// The system version the desktop session reports. A session that does not answer leaves the system
// this process runs on.
class SessionSystemInformation : public SystemInformation {
public:
    explicit SessionSystemInformation(std::shared_ptr<SessionConnection> connection,
                                      Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    OperatingSystem::Version operatingSystemVersion() override;

private:
    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
