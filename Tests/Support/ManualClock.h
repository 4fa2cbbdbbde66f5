#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Clock.h"

namespace velloran {

// A clock that stands still until the test moves it. Moving it hands every task that has come due to
// its queue before advance() returns, so a task queued afterwards runs after them.
class ManualClock : public Clock {
public:
    explicit ManualClock(Date start = Date{700'000'000}) : start_(start) {}

    Date now() override { return start_.adding(std::chrono::duration<double>(elapsed()).count()); }
    TimePoint monotonicNow() override { return TimePoint{} + std::chrono::hours(1) + elapsed(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held, TimePoint) override {
        wake.wait(held);  // advance() notifies through the listeners
    }
    void addListener(Listener& listener) override {
        std::lock_guard lock(listenersMutex_);
        listeners_.push_back(&listener);
    }
    void removeListener(Listener& listener) override {
        std::lock_guard lock(listenersMutex_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
    }

    void advance(Duration by) {
        elapsed_ += by.count();
        std::lock_guard lock(listenersMutex_);
        for (auto* listener : listeners_) listener->clockMoved();
    }
    void advance(double seconds) { advance(Clock::seconds(seconds)); }

private:
    Duration elapsed() const { return Duration(elapsed_.load()); }

    Date start_;
    std::atomic<Duration::rep> elapsed_{0};
    std::mutex listenersMutex_;
    std::vector<Listener*> listeners_;
};

}  // namespace velloran
