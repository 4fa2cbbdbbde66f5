#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace velloran {

namespace detail {
class CancellationState;
}

// Thrown where a task waits (a sleep, detached work) once it has been cancelled, and at a task's resume
// once one of its owners is gone. It derives from std::exception alone, so handlers of VelloranError let
// it pass, and a task's failure is never reported to the user as an error when it was only cancelled.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// The listener's side: tells whether cancellation was asked for. A default token is never cancelled.
// Copies share one state; every member may be used from any thread.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    // False for a default token, which nothing can cancel.
    bool canBeCancelled() const { return state_ != nullptr; }
    void throwIfCancelled() const;

private:
    friend class CancellationSource;
    friend class CancellationRegistration;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::CancellationState> state_;
};

// The canceller's side, kept apart from the listeners: only those given the source can cancel. Copies
// share one state; every member may be used from any thread.
class CancellationSource {
public:
    CancellationSource();

    CancellationToken token() const { return CancellationToken(state_); }
    // Runs the registered callbacks on the calling thread, oldest first, before it returns. Only the
    // first call does anything.
    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> state_;
};

// A callback run once when the token is cancelled. Registering on a token already cancelled runs the
// callback at once, on the registering thread. Once the registration is destroyed (or reset) the callback
// is never called, and it is no longer running on another thread; a callback may destroy its own
// registration. Callbacks must not throw.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(const CancellationToken& token, std::function<void()> callback);
    ~CancellationRegistration() { reset(); }
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    void reset();

private:
    std::shared_ptr<detail::CancellationState> state_;  // null once called or reset
    uint64_t id_ = 0;
};

}  // namespace velloran
