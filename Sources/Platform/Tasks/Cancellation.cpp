/*
 * Tokens, sources and registrations share one state: a flag read without locking, and a map of
 * callbacks under a mutex. cancel() sets the flag, then takes the callbacks out one by one and
 * runs them unlocked. A registration's reset() either removes its callback first or, on another
 * thread, waits until it has ended.
 */
#include "Platform/Tasks/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velloran {

namespace detail {

class CancellationState {
public:
    std::mutex mutex;
    std::condition_variable callbackEnded;
    std::atomic<bool> cancelled{false};
    // Keyed by registration order.
    std::map<uint64_t, std::function<void()>> callbacks;
    // Starts at 1, because 0 in runningId means that no callback is running.
    uint64_t nextId = 1;
    // The callback that cancel() has taken out and runs now, and the thread that runs it.
    uint64_t runningId = 0;
    std::thread::id runningThread;
};

}  // namespace detail

namespace {

// noexcept turns a throwing callback into std::terminate, rather than letting it leave cancel()
// with its running marks set.
void runCallback(std::function<void()>& callback) noexcept { callback(); }

}  // namespace

bool CancellationToken::isCancelled() const { return state_ && state_->cancelled.load(); }

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw Cancelled();
}

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

bool CancellationSource::isCancelled() const { return state_->cancelled.load(); }

void CancellationSource::cancel() const {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.cancelled) return;
    // Set under the mutex, so a registration is either in the map for the loop below or sees the
    // flag and runs its callback itself.
    state.cancelled = true;
    state.runningThread = std::this_thread::get_id();
    while (!state.callbacks.empty()) {
        auto entry = state.callbacks.extract(state.callbacks.begin());
        state.runningId = entry.key();
        // The callback may itself register or reset, and both lock this mutex.
        lock.unlock();
        {
            // What the callback holds goes before its registration may return.
            auto callback = std::move(entry.mapped());
            entry = {};
            runCallback(callback);
        }
        lock.lock();
        state.runningId = 0;
        state.callbackEnded.notify_all();
    }
    state.runningThread = std::thread::id();
}

CancellationRegistration::CancellationRegistration(const CancellationToken& token, std::function<void()> callback) {
    if (!token.state_) return;
    std::unique_lock lock(token.state_->mutex);
    if (token.state_->cancelled) {
        lock.unlock();
        runCallback(callback);
        return;
    }
    id_ = token.state_->nextId++;
    token.state_->callbacks.emplace(id_, std::move(callback));
    state_ = token.state_;
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

void CancellationRegistration::reset() {
    if (!state_) return;
    // The local pointer keeps the mutex alive until the lock is released, and emptying state_
    // makes a second reset do nothing.
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->callbacks.erase(id_) > 0) return;
    // cancel() has taken the callback: wait for it to end, unless this thread is the one running it.
    if (state->runningThread == std::this_thread::get_id()) return;
    // Returns at once when the callback has already ended.
    state->callbackEnded.wait(lock, [&] { return state->runningId != id_; });
}

}  // namespace velloran
