/*
 * Brings a suspended task back through its root task on the loop, once a waker has won the claim.
 */
#include "Platform/Tasks/Wakeup.h"

#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran::detail {

Wakeup::Wakeup(std::coroutine_handle<> frame, TaskPromiseBase& promise)
    : frame_(frame), promise_(promise), loop_(promise.runtime().loop()) {}

void Wakeup::resumeNow() {
    // A resume already queued when the awaiter went still arrives here, and must not touch a frame
    // that may be destroyed.
    if (!abandoned_) promise_.root().resume(frame_);
}

void Wakeup::resumeLater() {
    loop_.async([self = shared_from_this()] { self->resumeNow(); });
}

CancellationRegistration Wakeup::resumeOnCancel(const CancellationToken& token) {
    return CancellationRegistration(token, [self = shared_from_this()] {
        if (!self->claim()) return;
        // Set only after winning the claim, so a wakeup claimed earlier by a timer does not turn
        // into Cancelled.
        self->cancelled_ = true;
        self->resumeLater();
    });
}

void Wakeup::abandon() {
    abandoned_ = true;
    claim();
}

void Wakeup::throwIfCancelled() const {
    if (cancelled_) throw Cancelled();
}

}  // namespace velloran::detail
