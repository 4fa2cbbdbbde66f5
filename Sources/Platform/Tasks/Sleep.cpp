/*
 * Sleeps by queueing a delayed task on the loop, which resumes the sleeper only if it can still
 * claim the wakeup shared with cancellation.
 */
#include "Platform/Tasks/Sleep.h"

#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/Wakeup.h"

namespace velloran::detail {

Sleep::~Sleep() {
    if (wakeup_) wakeup_->abandon();
}

void Sleep::suspend(std::coroutine_handle<> frame, TaskPromiseBase& promise) {
    wakeup_ = std::make_shared<Wakeup>(frame, promise);
    auto& loop = promise.runtime().loop();
    // The queued task shares ownership of the wakeup, as it may outlive this object.
    loop.asyncAt(loop.clock().monotonicNow() + duration_, [wakeup = wakeup_] {
        if (wakeup->claim()) wakeup->resumeNow();
    });
    cancellation_ = wakeup_->resumeOnCancel(promise.token());
}

void Sleep::result() const { wakeup_->throwIfCancelled(); }

}  // namespace velloran::detail
