/*
 * Runs spawned tasks on the main loop, from a queued start to their removal from the scope's list.
 * The list holds the lasting reference to a task; the queued start holds a weak one, so a task
 * dropped before its turn never runs. First start and later wakeups both go through
 * SpawnedTask::resume, which hands an ended task to finish.
 */
#include "Platform/Tasks/TaskScope.h"

#include "Platform/FailureBoundary.h"
#include "Platform/Tasks/TaskRuntime.h"

namespace velloran {

namespace detail {

SpawnedTask::SpawnedTask(TaskScope& scope, TaskRuntime& runtime, std::coroutine_handle<TaskPromise<void>> frame)
    : scope(&scope), frame_(frame) {
    frame_.promise().bind(runtime, *this, nullptr, nullptr, source_.token());
}

SpawnedTask::~SpawnedTask() { frame_.destroy(); }

void SpawnedTask::start() {
    auto keep = shared_from_this();
    if (frame_.promise().ownersAlive()) {
        resume(frame_);
        return;
    }
    frame_.promise().cancelBeforeStart();
    if (scope) scope->finish(*this);
}

void SpawnedTask::resume(std::coroutine_handle<> frame) {
    // Keeps the frames alive while they run, should the scope go meanwhile.
    auto keep = shared_from_this();
    frame.resume();
    // The frame resumed may be that of an awaited task, so frame_ is what tells whether the whole
    // task has ended.
    if (frame_.done() && scope) scope->finish(*this);
}

}  // namespace detail

void TaskHandle::cancel() const {
    if (source_) source_->cancel();
}

namespace {

// A task that handles its failures itself never comes here: this one is logged and told.
void reportFailure(std::exception_ptr failure) { FailureBoundary::report("task", failure); }

}  // namespace

TaskScope::TaskScope(TaskRuntime& runtime, FailureHandler onFailure)
    : runtime_(runtime), onFailure_(onFailure ? std::move(onFailure) : reportFailure) {}

TaskScope::~TaskScope() {
    // A task running now outlives the list through the reference resume() holds; the null keeps it
    // from calling finish on a destroyed scope.
    for (auto& task : tasks_) task->scope = nullptr;
    tasks_.clear();
}

TaskHandle TaskScope::spawn(Task<void> task) {
    auto spawned = std::make_shared<detail::SpawnedTask>(*this, runtime_, task.release());
    spawned->position = tasks_.insert(tasks_.end(), spawned);
    std::weak_ptr<detail::SpawnedTask> weak = spawned;
    runtime_.loop().async([weak] {
        if (auto started = weak.lock()) started->start();
    });
    return TaskHandle(spawned->source(), weak);
}

void TaskScope::cancel() {
    for (auto& task : tasks_) task->source().cancel();
}

void TaskScope::finish(detail::SpawnedTask& task) {
    auto failure = task.failure();
    task.scope = nullptr;
    // The caller's reference keeps the task alive past this erase, so the handler below sees a
    // smaller size() while isDone() is still false.
    tasks_.erase(task.position);
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        return;
    } catch (...) {
    }
    onFailure_(failure);
}

}  // namespace velloran
