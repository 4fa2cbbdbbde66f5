#pragma once

#include <cstddef>

#include "Platform/MainLoop.h"
#include "Platform/Tasks/FeedThreads.h"
#include "Platform/Tasks/WorkerPool.h"

namespace velloran {

// Where tasks run: the main loop that resumes them, the small pool their detached work runs on, and the
// threads their streams are read on. It outlives the scopes whose tasks use it.
class TaskRuntime {
public:
    explicit TaskRuntime(MainLoop& loop, size_t workers = 2) : loop_(loop), pool_(workers) {}

    MainLoop& loop() const { return loop_; }
    // Sleeps run on its monotonic time; wall-clock deadlines read its now().
    Clock& clock() const { return loop_.clock(); }
    WorkerPool& pool() { return pool_; }
    FeedThreads& feeds() { return feeds_; }

    // Runs the loop's queued and due tasks on the calling thread and waits for the detached work in
    // flight, until neither is left: every task then waits for time to pass or for a stream, or has
    // ended. For tests and shut-down, while no other thread runs the loop; never from a task.
    void settle();

private:
    MainLoop& loop_;
    WorkerPool pool_;
    FeedThreads feeds_;
};

}  // namespace velloran
