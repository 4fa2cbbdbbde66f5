/*
 * Declares the Permissions implementation that asks the desktop session for each answer. It holds
 * only the shared connection and a time-out passed to every call, so the const getters still do a
 * round trip.
 */
#pragma once

#include <memory>

#include "Platform/Desktop/SessionConnection.h"
#include "Platform/Permissions.h"

namespace velloran {

// The permissions the desktop session grants this application. A session that does not answer grants
// nothing.
class SessionPermissions : public Permissions {
public:
    explicit SessionPermissions(std::shared_ptr<SessionConnection> connection,
                                Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    bool accessibilityTrusted() const override;
    void requestAccessibility() override;
    AccessState inputMonitoring() const override;
    bool canListenToEvents() const override;
    void requestListenToEvents() override;
    bool canPostEvents() const override;
    double secondsSinceLastInputEvent() const override;
    std::optional<bool> automation(std::string_view bundleIdentifier) const override;
    PermissionStates states() const override;

private:
    // The whole permissions.state answer, fetched anew on each call; empty when there is none.
    SessionDict state() const;

    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
