#pragma once

#include <memory>

#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// Hot keys registered with the desktop session, which hands their key presses to this application
// instead of the key window, whichever application is in front. Main thread only.
class SessionHotKeys : public HotKeys {
public:
    explicit SessionHotKeys(std::shared_ptr<SessionConnection> connection,
                            Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    // None when the session refuses the combination or does not answer.
    std::unique_ptr<HotKeyRegistration> registerHotKey(uint16_t keyCode, uint32_t modifiers,
                                                       std::function<void()> pressed) override;

private:
    class Registration;

    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
