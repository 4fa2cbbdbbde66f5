#pragma once

#include <memory>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// The accessibility interface of the desktop session's applications, call by call over the connection.
// Main thread only.
class SessionAccessibility : public Accessibility {
public:
    explicit SessionAccessibility(std::shared_ptr<SessionConnection> connection,
                                  Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override;
    std::vector<AXResult<SessionValue>> attributes(const AXElement& element, const std::vector<std::string_view>& names) override;
    // A session that does not know of the lineage or of the frontmost application answers the rest; the
    // lineage is then read a step at a time, and the frontmost application is left untold.
    AXFocus focusedAttributes(const AXElement& asked, const AXFocusRequest& request) override;
    AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name,
                                                  const SessionValue& parameter) override;
    AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override;
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override;

private:
    class Observation;
    // Handlers by the session's registration number; shared with the observations, which outlive nothing.
    using Handlers = std::map<int64_t, NotificationHandler>;

    AXError acted(SessionMethod method, SessionDict arguments);

    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    SessionConnection::Subscription notifications_;
};

}  // namespace velloran
