#include "Platform/Tasks/PollUntil.h"

#include "Platform/Tasks/Sleep.h"
#include "Platform/Tasks/TaskRuntime.h"

namespace velloran {

namespace {

// The clock of the loop the task runs on, the one its sleeps count on.
class LoopClock {
public:
    bool ready() const noexcept { return false; }
    bool suspend(std::coroutine_handle<>, detail::TaskPromiseBase& promise) {
        clock_ = &promise.runtime().loop().clock();
        return false;
    }
    Clock& result() const { return *clock_; }

private:
    Clock* clock_ = nullptr;
};

}  // namespace

Task<bool> pollUntil(Clock::Duration limit, Clock::Duration every, std::function<bool()> done) {
    Clock& clock = co_await LoopClock();
    const auto deadline = clock.monotonicNow() + limit;
    while (true) {
        if (done()) co_return true;
        if (clock.monotonicNow() >= deadline) co_return false;
        co_await sleepFor(every);
    }
}

}  // namespace velloran
