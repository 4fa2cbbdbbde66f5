#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

class TaskRuntime;
class TaskScope;

namespace detail {

// A task started by a scope, with the frames of the tasks it awaits. Frames are destroyed with it, on
// the loop, never while they run.
class SpawnedTask : public std::enable_shared_from_this<SpawnedTask> {
public:
    SpawnedTask(TaskScope& scope, TaskRuntime& runtime, std::coroutine_handle<TaskPromise<void>> frame);
    ~SpawnedTask();
    SpawnedTask(const SpawnedTask&) = delete;
    SpawnedTask& operator=(const SpawnedTask&) = delete;

    void start();
    // On the loop: resumes a frame of this task (its own, or that of a task it awaits).
    void resume(std::coroutine_handle<> frame);

    const CancellationSource& source() const { return source_; }
    const std::exception_ptr& failure() const { return frame_.promise().failure(); }

    TaskScope* scope;  // null once the scope has gone
    std::list<std::shared_ptr<SpawnedTask>>::iterator position;

private:
    CancellationSource source_;
    std::coroutine_handle<TaskPromise<void>> frame_;
};

}  // namespace detail

// A spawned task, to cancel it or ask whether it has ended. Any thread may use it; it never keeps the
// task alive.
class TaskHandle {
public:
    TaskHandle() = default;

    // Cancels the task and the tasks it awaits; does nothing once it has ended.
    void cancel() const;
    bool isDone() const { return task_.expired(); }

private:
    friend class TaskScope;
    TaskHandle(CancellationSource source, std::weak_ptr<detail::SpawnedTask> task)
        : source_(std::move(source)), task_(std::move(task)) {}

    std::optional<CancellationSource> source_;
    std::weak_ptr<detail::SpawnedTask> task_;
};

// The owner of fire-and-forget tasks: each task spawned here lives until it ends or the scope goes.
// Destroying the scope destroys the tasks that have not ended: none of them is resumed afterwards, and
// what they hold is released (a task running now, one that destroyed its own scope, goes at its next
// suspension). TaskRuntime::settle() joins the tasks that can end without time passing.
// A task's failure other than Cancelled goes to the failure handler, by default the failure boundary
// (logged and told, Platform/FailureBoundary.h).
// Use it on the main thread.
class TaskScope {
public:
    using FailureHandler = std::function<void(std::exception_ptr)>;

    explicit TaskScope(TaskRuntime& runtime, FailureHandler onFailure = nullptr);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // The task starts at the loop's next turn.
    TaskHandle spawn(Task<void> task);
    // Cancels every task spawned here that has not ended.
    void cancel();
    // How many tasks spawned here have not ended.
    size_t size() const { return tasks_.size(); }

private:
    friend class detail::SpawnedTask;
    void finish(detail::SpawnedTask& task);

    TaskRuntime& runtime_;
    FailureHandler onFailure_;
    std::list<std::shared_ptr<detail::SpawnedTask>> tasks_;
};

}  // namespace velloran
