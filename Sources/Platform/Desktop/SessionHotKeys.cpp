/*
 * Registers key combinations with the session and runs a callback when the session reports a
 * press. The number the session answers with ties the parts together: the press event carries it,
 * and the destructor gives it back to unregister.
 */
#include "Platform/Desktop/SessionHotKeys.h"

namespace velloran {

class SessionHotKeys::Registration : public HotKeyRegistration {
public:
    Registration(std::shared_ptr<SessionConnection> connection, int64_t number, std::function<void()> pressed,
                 Clock::Duration timeout)
        : connection_(std::move(connection)), number_(number), timeout_(timeout) {
        pressed_ = connection_->onEvent(std::string(SessionEventName::hotkeyPressed),
                                        [number, pressed = std::move(pressed)](const SessionDict& arguments) {
                                            const auto* hotKey = member(arguments, "hotKey");
                                            // Each registration hears every hot key's presses.
                                            // With numbers 3 and 4 registered, an event for 4
                                            // reaches both closures and runs only the second
                                            // callback.
                                            if (hotKey && hotKey->integer() == number && pressed) pressed();
                                        });
    }

    // Runs before the members are destroyed, so connection_ is still there for the call; pressed_
    // then goes first, being declared last.
    ~Registration() override { connection_->call(SessionMethod::hotkeyUnregister, {{"hotKey", number_}}, timeout_); }

private:
    std::shared_ptr<SessionConnection> connection_;
    int64_t number_;
    Clock::Duration timeout_;
    SessionConnection::Subscription pressed_;
};

SessionHotKeys::SessionHotKeys(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

std::unique_ptr<HotKeyRegistration> SessionHotKeys::registerHotKey(uint16_t keyCode, uint32_t modifiers,
                                                                   std::function<void()> pressed) {
    auto answer = connection_->call(SessionMethod::hotkeyRegister,
                                    {{"keyCode", static_cast<int64_t>(keyCode)}, {"modifiers", static_cast<int64_t>(modifiers)}},
                                    timeout_);
    // An answer without an integer leaves nothing to match presses by or to unregister, so it
    // counts as a refusal.
    if (!answer.ok() || !answer.value().integer()) return nullptr;
    return std::make_unique<Registration>(connection_, *answer.value().integer(), std::move(pressed), timeout_);
}

}  // namespace velloran
