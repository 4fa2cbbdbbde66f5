/*
 * Backs the clock interface with the real calendar and steady clocks; as this clock never jumps,
 * listeners are ignored.
 */
#include "Platform/Clock.h"

namespace velloran {

namespace {

class SystemClock : public Clock {
public:
    Date now() override { return Date::now(); }
    TimePoint monotonicNow() override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held, TimePoint deadline) override {
        wake.wait_until(held, deadline);
    }
    void addListener(Listener&) override {}
    void removeListener(Listener&) override {}
};

}  // namespace

Clock& Clock::system() {
    // Created at first use, even when several threads ask at once.
    static SystemClock clock;
    return clock;
}

}  // namespace velloran
