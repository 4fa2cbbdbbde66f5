#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Tasks/Cancellation.h"

namespace velloran {

class TaskRuntime;
template <typename T>
class Task;

namespace detail {

class SpawnedTask;
class TaskPromiseBase;
template <typename T>
class TaskAwaiter;

// What a task may co_await besides another task: an operation that resumes the task on the main loop
// (sleepFor, detached). It is told the waiting task's promise, for the loop, the pool and the
// cancellation to use; its own members are named apart from the standard ones, so that no other kind of
// coroutine can await it.
template <typename A>
concept LoopAwaitable = requires(A awaitable, std::coroutine_handle<> frame, TaskPromiseBase& promise) {
    { awaitable.ready() } -> std::convertible_to<bool>;
    awaitable.suspend(frame, promise);
    awaitable.result();
};

// The form every co_await in a task takes: once the operation resumes the task, the task's owners are
// checked before its result is taken.
template <typename A>
class ResumeChecked {
public:
    ResumeChecked(A awaitable, TaskPromiseBase& promise) : awaitable_(std::move(awaitable)), promise_(promise) {}

    bool await_ready() { return awaitable_.ready(); }
    auto await_suspend(std::coroutine_handle<> frame) { return awaitable_.suspend(frame, promise_); }
    decltype(auto) await_resume();

private:
    A awaitable_;
    TaskPromiseBase& promise_;
};

// A task that its awaiter waits for resumes the awaiter when it ends. One that ended while its awaiter
// started it (see TaskAwaiter), and a spawned task, only suspend.
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> frame) const noexcept {
        auto awaiter = frame.promise().waitingAwaiter();
        // The awaiter destroys this frame: nothing of it may be touched once it runs.
        if (awaiter) awaiter.resume();
    }
    void await_resume() const noexcept {}
};

// The part of a task's promise that does not depend on its result type.
class TaskPromiseBase {
public:
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { failure_ = std::current_exception(); }

    template <typename A>
    auto await_transform(A&& awaitable);

    // Set when the task starts, from the task awaiting it or from its scope: the task runs where its
    // awaiter runs, and is cancelled with it.
    void bind(TaskRuntime& runtime, SpawnedTask& root, TaskPromiseBase* awaiter,
              std::coroutine_handle<> continuation, CancellationToken token);
    TaskRuntime& runtime() const { return *runtime_; }
    SpawnedTask& root() const { return *root_; }
    const CancellationToken& token() const { return token_; }
    // Called by the awaiter once the task has suspended without ending: from then on its end resumes
    // the awaiter.
    void awaiterSuspended() { awaiterWaits_ = true; }
    // The awaiter's frame when it waits for this task to end; none otherwise.
    std::coroutine_handle<> waitingAwaiter() const { return awaiterWaits_ ? continuation_ : nullptr; }

    void addOwner(std::weak_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
    // Whether the owners of this task and of every task awaiting it are all still there.
    bool ownersAlive() const;
    void throwIfOwnerGone() const;
    // Ends the task with Cancelled without running it.
    void cancelBeforeStart() { failure_ = std::make_exception_ptr(Cancelled()); }
    const std::exception_ptr& failure() const { return failure_; }

protected:
    std::exception_ptr failure_;

private:
    TaskRuntime* runtime_ = nullptr;
    SpawnedTask* root_ = nullptr;
    TaskPromiseBase* awaiter_ = nullptr;
    std::coroutine_handle<> continuation_;
    bool awaiterWaits_ = false;
    CancellationToken token_;
    std::vector<std::weak_ptr<const void>> owners_;
};

template <typename T>
class TaskPromise : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;
    void return_value(T value) { value_.emplace(std::move(value)); }
    T takeResult() {
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void takeResult() const {
        if (failure_) std::rethrow_exception(failure_);
    }
};

}  // namespace detail

// A coroutine that runs on the main loop, and only there: every co_await in it resumes it on the loop
// thread, whatever thread finished the awaited operation. A task may co_await another Task, sleepFor(...)
// and detached(...); anything else does not compile.
//
// A task is lazy: it runs once it is awaited (co_await makeTask()) or spawned on a TaskScope, and an
// unstarted task destroyed runs nothing. Awaiting a task that ends at once costs no stack, however many
// such awaits follow one another. Its value or exception comes out of the co_await that awaited it.
//
// Cancellation is cooperative: a task is cancelled through its TaskHandle or its scope, and a task it
// awaits is cancelled with it. What waits (sleepFor, detached) then throws Cancelled; code between waits
// runs on. A task destroyed while suspended is never resumed; its locals are destroyed.
//
// Write task functions with parameters taken by value (a reference would dangle once the caller's
// statement ends), never as lambdas with captures (the captures die with the lambda, before the task
// runs), and build aggregates and lambdas as named locals before a co_await rather than inside it (GCC 12
// destroys such a temporary twice).
template <typename T = void>
class [[nodiscard]] Task {
public:
    static_assert(!std::is_reference_v<T>, "a task returns a value");
    using promise_type = detail::TaskPromise<T>;

    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            frame_ = std::exchange(other.frame_, {});
        }
        return *this;
    }
    ~Task() { destroy(); }

    // The task holds its owner weakly, and checks it (with the owners of the tasks awaiting it) before it
    // starts and after every resume: once the owner is gone the task does not go on, it ends with
    // Cancelled, so no code of it runs against a destroyed owner. An empty owner counts as gone.
    Task ownedBy(std::weak_ptr<const void> owner) && {
        frame_.promise().addOwner(std::move(owner));
        return std::move(*this);
    }

private:
    friend promise_type;
    friend class detail::TaskAwaiter<T>;
    friend class TaskScope;

    explicit Task(std::coroutine_handle<promise_type> frame) : frame_(frame) {}
    void destroy() {
        if (frame_) frame_.destroy();
    }
    std::coroutine_handle<promise_type> release() { return std::exchange(frame_, {}); }

    std::coroutine_handle<promise_type> frame_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Awaiting a task runs it at once, up to its first suspension or its end. A task that ends then lets its
// awaiter go on without a resume, so awaits of tasks that end at once take no stack however many follow
// one another (GCC 12 does not make the resume of symmetric transfer a tail call when not optimising).
// A task that suspends resumes its awaiter when it ends.
template <typename T>
class TaskAwaiter {
public:
    explicit TaskAwaiter(Task<T> task) : task_(std::move(task)) {}

    bool ready() const noexcept { return false; }
    bool suspend(std::coroutine_handle<> frame, TaskPromiseBase& awaiter) {
        auto& promise = task_.frame_.promise();
        promise.bind(awaiter.runtime(), awaiter.root(), &awaiter, frame, awaiter.token());
        if (!promise.ownersAlive()) {
            promise.cancelBeforeStart();
            return false;
        }
        task_.frame_.resume();
        if (task_.frame_.done()) return false;
        promise.awaiterSuspended();
        return true;
    }
    T result() { return task_.frame_.promise().takeResult(); }

private:
    Task<T> task_;
};

template <typename T>
struct TaskResult {};
template <typename T>
struct TaskResult<Task<T>> {
    using type = T;
};

template <typename A>
auto TaskPromiseBase::await_transform(A&& awaitable) {
    using Plain = std::remove_cvref_t<A>;
    static_assert(!std::is_lvalue_reference_v<A>, "co_await a task or an operation as a temporary, or std::move it");
    if constexpr (requires { typename TaskResult<Plain>::type; }) {
        using Result = typename TaskResult<Plain>::type;
        return ResumeChecked<TaskAwaiter<Result>>(TaskAwaiter<Result>(std::move(awaitable)), *this);
    } else {
        static_assert(LoopAwaitable<Plain>,
                      "a task resumes only on the main loop: co_await a Task, sleepFor(...) or detached(...)");
        return ResumeChecked<Plain>(std::move(awaitable), *this);
    }
}

template <typename A>
decltype(auto) ResumeChecked<A>::await_resume() {
    promise_.throwIfOwnerGone();
    return awaitable_.result();
}

}  // namespace detail

}  // namespace velloran
