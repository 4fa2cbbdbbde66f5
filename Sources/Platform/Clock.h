#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/Date.h"

namespace velloran {

// Where code asks for the time to decide something, and where queues wait for a deadline. The system
// clock is the real one; tests pass a clock they move by hand, so nothing waits for real time.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // Told when the clock jumps by itself; the system clock never does.
    class Listener {
    public:
        virtual void clockMoved() = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~Clock() = default;

    // The calendar date and time.
    virtual Date now() = 0;
    // Monotonic time, for deadlines and intervals.
    virtual TimePoint monotonicNow() = 0;
    // Waits on `wake`, with `held` locked, until `deadline` by this clock or a notification; callers
    // check their condition again, as after any wait on a condition variable.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held, TimePoint deadline) = 0;
    // A listener is called with no lock of the clock's caller held; remove it before it goes.
    virtual void addListener(Listener& listener) = 0;
    virtual void removeListener(Listener& listener) = 0;

    static Clock& system();
    static Duration seconds(double value) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
    }
};

}  // namespace velloran
