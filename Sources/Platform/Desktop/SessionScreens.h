#pragma once

#include <memory>

#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// The screens of the desktop session and its pointer. A session that does not answer has no screen and
// no pointer. Main thread only.
class SessionScreens : public Screens {
public:
    explicit SessionScreens(std::shared_ptr<SessionConnection> connection,
                            Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    std::vector<Screen> screens() override;
    std::optional<SessionPoint> mouseLocation() override;

    // A screen on the wire: {"frame": rect, "visibleFrame": rect}; none from anything else.
    static SessionValue encode(const Screen& screen);
    static std::optional<Screen> decode(const SessionValue& value);

private:
    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
