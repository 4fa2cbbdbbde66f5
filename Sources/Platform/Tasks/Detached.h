#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/Wakeup.h"

namespace velloran {

namespace detail {

template <typename Work>
struct DetachedResult {
    using type = std::invoke_result_t<Work&>;
};
template <typename Work>
    requires std::is_invocable_v<Work&, const CancellationToken&>
struct DetachedResult<Work> {
    using type = std::invoke_result_t<Work&, const CancellationToken&>;
};

template <typename Work>
class Detached {
public:
    using Result = typename DetachedResult<Work>::type;

    explicit Detached(Work work) : work_(std::move(work)) {}
    Detached(Detached&&) = default;
    Detached& operator=(Detached&&) = delete;
    ~Detached() {
        if (state_) state_->abandon();
    }

    bool ready() const noexcept { return false; }
    void suspend(std::coroutine_handle<> frame, TaskPromiseBase& promise) {
        state_ = std::make_shared<State>(frame, promise, std::move(*work_));
        promise.runtime().pool().submit([state = state_] { state->run(); });
        cancellation_ = state_->resumeOnCancel(promise.token());
    }
    Result result() {
        state_->throwIfCancelled();
        if (state_->failure) std::rethrow_exception(state_->failure);
        if constexpr (std::is_void_v<Result>) {
            return;
        } else {
            return std::move(*state_->value);
        }
    }

private:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    struct State : Wakeup {
        State(std::coroutine_handle<> frame, TaskPromiseBase& promise, Work work)
            : Wakeup(frame, promise), work(std::move(work)), token(promise.token()) {}

        // On a pool thread. The outcome is kept only by the claimer: the loop reads it after the resume
        // that resumeLater() queues.
        void run() {
            std::optional<Value> outcome;
            std::exception_ptr thrown;
            try {
                outcome.emplace(invoke());
            } catch (...) {
                thrown = std::current_exception();
            }
            work.reset();
            if (!claim()) return;
            value = std::move(outcome);
            failure = thrown;
            resumeLater();
        }
        Value invoke() {
            if constexpr (std::is_invocable_v<Work&, const CancellationToken&>) {
                if constexpr (std::is_void_v<Result>) {
                    (*work)(token);
                    return {};
                } else {
                    return (*work)(token);
                }
            } else if constexpr (std::is_void_v<Result>) {
                (*work)();
                return {};
            } else {
                return (*work)();
            }
        }

        std::optional<Work> work;
        CancellationToken token;
        std::optional<Value> value;
        std::exception_ptr failure;
    };

    std::optional<Work> work_;
    std::shared_ptr<State> state_;
    CancellationRegistration cancellation_;
};

}  // namespace detail

// co_await detached(work) in a task: runs the blocking `work` on the runtime's pool and resumes the task
// on the loop with what it returns, or with what it throws. `work` may take a `const CancellationToken&`,
// to stop early. It runs off the main thread: give it copies, never references into the task or to
// main-thread objects.
// When the task is cancelled first it resumes at once with Cancelled; the work runs on to its end and
// what it returns is dropped (TaskRuntime::settle() still waits for it).
//
// The work is named before the co_await and moved from, as in
//     auto load = [path] { return readFile(path); };
//     auto text = co_await detached(load);
// because GCC 12 destroys a lambda made inside a co_await expression twice; taking only a named one
// makes that mistake fail to compile.
template <typename Work>
detail::Detached<std::remove_cvref_t<Work>> detached(Work& work) {
    return detail::Detached<std::remove_cvref_t<Work>>(std::move(work));
}

}  // namespace velloran
