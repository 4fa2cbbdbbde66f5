#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "Platform/TaskQueue.h"

namespace velloran {

// The application's main thread: the thread that calls run() serves the loop's tasks and timers
// (Timer over this queue) until stop(). Tasks queued before run() wait for it; tasks left at stop()
// wait for the next run().
class MainLoop : public TaskQueue {
public:
    explicit MainLoop(Clock& clock = Clock::system());

    // Serves tasks on the calling thread until stop() is called (from any thread, or from a task).
    // A stop() that comes before run() makes it return at once.
    void run();
    // run() returns after the task in hand.
    void stop();
    // Serves the tasks queued or due on the calling thread, as the main thread, and returns once none is
    // left (tasks those tasks queue included), with how many ran. For tests and shut-down, while no other
    // thread runs the loop.
    size_t runUntilIdle();

    // The calling thread is the one running the loop.
    bool isMainThread() const { return isCurrent(); }
    bool isCurrent() const override { return runner_.load() == std::this_thread::get_id(); }

    // Runs the task on the main thread and waits for it at most `timeout`: false when it did not run in
    // time. A task that has not started by then never runs; one that has started is waited for, so a
    // task may use what the caller holds. Exceptions travel back to the caller. Called on the main
    // thread, it runs the task at once.
    bool syncFor(Clock::Duration timeout, const std::function<void()>& task);

private:
    std::atomic<std::thread::id> runner_;
};

}  // namespace velloran
