#pragma once

#include <coroutine>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

namespace detail {

class Wakeup;

class Sleep {
public:
    explicit Sleep(Clock::Duration duration) : duration_(duration) {}
    Sleep(Sleep&&) = default;
    Sleep& operator=(Sleep&&) = delete;
    ~Sleep();

    bool ready() const noexcept { return false; }
    void suspend(std::coroutine_handle<> frame, TaskPromiseBase& promise);
    void result() const;

private:
    Clock::Duration duration_;
    std::shared_ptr<Wakeup> wakeup_;
    CancellationRegistration cancellation_;
};

}  // namespace detail

// co_await sleepFor(duration) in a task: resumes it once `duration` has passed on the loop's monotonic
// clock (a ManualClock in tests, moved by hand), at a later turn of the loop even for no duration. When
// the task is cancelled first it wakes at once with Cancelled; the timer and the cancellation are one
// object, and whichever comes first wins.
inline detail::Sleep sleepFor(Clock::Duration duration) { return detail::Sleep(duration); }

}  // namespace velloran
