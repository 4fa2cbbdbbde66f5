#pragma once

#include <coroutine>

#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

namespace detail {

class CurrentCancellation {
public:
    bool ready() const noexcept { return false; }
    // Goes on at once: the suspension only reaches the task's own token.
    bool suspend(std::coroutine_handle<>, TaskPromiseBase& promise) {
        token_ = promise.token();
        return false;
    }
    CancellationToken result() const { return token_; }

private:
    CancellationToken token_;
};

}  // namespace detail

// co_await currentCancellation() in a task: the task's own cancellation token, for steps that must
// notice a cancellation without waiting for anything.
inline detail::CurrentCancellation currentCancellation() { return {}; }

}  // namespace velloran
