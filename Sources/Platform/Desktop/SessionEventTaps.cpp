/*
 * Creates taps in the session by number and answers each key-down the session reports for them. A
 * key travels as an event to the main loop, through the tap's handler, and back as a verdict call
 * that names the same tap and key. Handlers live in a TapState that the Tap owns and the event
 * closures only watch, so events stop having an effect once the Tap is gone.
 */
#include "Platform/Desktop/SessionEventTaps.h"

#include "Platform/Unicode.h"

namespace velloran {

namespace {

// What a tap's events reach; shared with the event handlers, which may outlive the tap by a delivery.
struct TapState {
    int64_t tap = 0;
    EventTaps::Handlers handlers;
};

// Every tap hears the events of all taps on the connection, so each picks out its own by number. A
// missing or non-integer "tap" matches none.
bool isForTap(const TapState& state, const SessionDict& arguments) {
    const auto* tap = member(arguments, "tap");
    return tap && tap->integer() == state.tap;
}

}  // namespace

class SessionEventTaps::Tap : public EventTap {
public:
    Tap(std::shared_ptr<SessionConnection> connection, int64_t tap, Handlers handlers, Clock::Duration timeout)
        : connection_(std::move(connection)), state_(std::make_shared<TapState>(TapState{tap, std::move(handlers)})),
          timeout_(timeout) {
        std::weak_ptr<TapState> weak = state_;
        // The connection stores this closure in its handlers, so a shared pointer here would make
        // the connection keep itself alive.
        std::weak_ptr<SessionConnection> session = connection_;
        keys_ = connection_->onEvent(std::string(SessionEventName::tapKey), [weak, session, timeout](const SessionDict& arguments) {
            // Holding the state for the whole delivery keeps the handlers alive even if keyDown
            // destroys the tap.
            auto state = weak.lock();
            auto live = session.lock();
            if (!state || !live || !isForTap(*state, arguments)) return;
            const auto* key = member(arguments, "key");
            const auto* keyCode = member(arguments, "keyCode");
            const auto* flags = member(arguments, "flags");
            const auto* userData = member(arguments, "userData");
            // An incomplete event is dropped without a verdict; only the characters may be
            // missing, and then the handler gets an empty string.
            if (!key || !key->integer() || !keyCode || !keyCode->integer() || !flags || !flags->integer() || !userData ||
                !userData->integer())
                return;
            const auto* characters = member(arguments, "characters");
            TappedKey tapped{static_cast<uint16_t>(*keyCode->integer()), static_cast<uint64_t>(*flags->integer()),
                             *userData->integer(),
                             characters && characters->text() ? Unicode::toUTF16(*characters->text()) : std::u16string()};
            TapVerdict verdict = TapVerdict::pass;
            if (state->handlers.keyDown) verdict = state->handlers.keyDown(tapped);
            bool swallow = verdict == TapVerdict::swallow;
            std::string answer = swallow ? "swallow" : "pass";
            auto counted =
                live->call(SessionMethod::tapVerdict, {{"tap", state->tap}, {"key", *key->integer()}, {"verdict", answer}}, timeout);
            // The session answers whether the verdict still counted; a verdict it did not take passes the
            // key once the session's wait for it is over.
            bool late = !counted.ok() || counted.value() == SessionValue(false);
            // Only a late swallow matters: the handler has acted on a key that goes through as
            // well. A late "pass" changes nothing, as the key was to go through anyway.
            if (swallow && late && state->handlers.passedLate) state->handlers.passedLate(tapped);
        });
        disabled_ = connection_->onEvent(std::string(SessionEventName::tapDisabled), [weak](const SessionDict& arguments) {
            auto state = weak.lock();
            if (state && isForTap(*state, arguments) && state->handlers.disabled) state->handlers.disabled();
        });
    }

    // The subscriptions still exist during this call, but events arriving meanwhile wait as
    // main-loop tasks and find the state gone.
    ~Tap() override { connection_->call(SessionMethod::tapRemove, {{"tap", state_->tap}}, timeout_); }

    void enable() override { connection_->call(SessionMethod::tapEnable, {{"tap", state_->tap}}, timeout_); }

private:
    std::shared_ptr<SessionConnection> connection_;
    std::shared_ptr<TapState> state_;
    Clock::Duration timeout_;
    SessionConnection::Subscription keys_;
    SessionConnection::Subscription disabled_;
};

SessionEventTaps::SessionEventTaps(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

std::unique_ptr<EventTap> SessionEventTaps::tapKeyDowns(Handlers handlers) {
    auto answer = connection_->call(SessionMethod::tapCreate, {}, timeout_);
    if (!answer.ok() || !answer.value().integer()) return nullptr;
    // No key is missed between the session's answer and the subscription: events are delivered as
    // later main-loop tasks, and this runs on the main thread.
    return std::make_unique<Tap>(connection_, *answer.value().integer(), std::move(handlers), timeout_);
}

}  // namespace velloran
