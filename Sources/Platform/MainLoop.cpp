/*
 * Runs a task queue on whichever thread calls in, and remembers that thread so that others can
 * hand it work and wait. A handoff goes through a small shared state whose stage, changed under
 * its mutex, settles whether the task runs or is given up.
 */
#include "Platform/MainLoop.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velloran {

MainLoop::MainLoop(Clock& clock) : TaskQueue(clock) {}

void MainLoop::run() {
    runner_ = std::this_thread::get_id();
    runTasks(AtStop::leaveQueued);
    // The default id belongs to no running thread, so isCurrent() is false everywhere between
    // runs.
    runner_ = std::thread::id();
}

void MainLoop::stop() { requestStop(); }

size_t MainLoop::runUntilIdle() {
    runner_ = std::this_thread::get_id();
    requestStop();
    auto ran = runTasks(AtStop::finishQueued);
    runner_ = std::thread::id();
    return ran;
}

bool MainLoop::syncFor(Clock::Duration timeout, const std::function<void()>& task) {
    // Queuing here would make the loop's thread wait for itself.
    if (isCurrent()) {
        task();
        return true;
    }
    enum class Stage { waiting, running, done, abandoned };
    struct Handoff {
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = Stage::waiting;
        std::exception_ptr failure;
    };
    // Shared with the queued block, which may come up after this caller has timed out and
    // returned.
    auto handoff = std::make_shared<Handoff>();
    // `task` is used only while this caller waits: once abandoned the queued block does nothing.
    async([handoff, &task] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->stage == Stage::abandoned) return;
            handoff->stage = Stage::running;
        }
        try {
            task();
        } catch (...) {
            // Written without the mutex, yet safely visible to the caller, who reads it only after
            // seeing the stage set to done under the mutex.
            handoff->failure = std::current_exception();
        }
        {
            std::lock_guard lock(handoff->mutex);
            handoff->stage = Stage::done;
        }
        handoff->changed.notify_all();
    });
    std::unique_lock lock(handoff->mutex);
    auto isDone = [&] { return handoff->stage == Stage::done; };
    if (!handoff->changed.wait_for(lock, timeout, isDone)) {
        if (handoff->stage == Stage::waiting) {
            handoff->stage = Stage::abandoned;
            return false;
        }
        // The task has started and may be using the caller's locals, so this wait has no limit:
        // with a timeout of 100 ms, a task begun at 90 ms that takes 50 ms returns true at about
        // 140 ms.
        handoff->changed.wait(lock, isDone);
    }
    if (handoff->failure) std::rethrow_exception(handoff->failure);
    return true;
}

}  // namespace velloran
