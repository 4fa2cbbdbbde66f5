/*
 * Immediate tasks wait in a deque and delayed ones in a map sorted by deadline, both under one
 * mutex. The running thread moves due tasks to the deque's end, then takes the next from its
 * front. New tasks, a stop request and a moved clock wake it through one condition variable.
 */
#include "Platform/TaskQueue.h"

#include "Platform/FailureBoundary.h"

namespace velloran {

TaskQueue::TaskQueue(Clock& clock) : clock_(clock) { clock_.addListener(*this); }

TaskQueue::~TaskQueue() { clock_.removeListener(*this); }

void TaskQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskQueue::asyncAt(Clock::TimePoint deadline, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // The sequence number keeps keys unique, so tasks with equal deadlines neither displace
        // each other nor change order.
        delayed_.emplace(std::make_pair(deadline, nextSequence_++), std::move(task));
    }
    wake_.notify_one();
}

void TaskQueue::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void TaskQueue::clockMoved() {
    {
        std::lock_guard lock(mutex_);
        moveDueTasks(clock_.monotonicNow());
    }
    wake_.notify_one();
}

void TaskQueue::moveDueTasks(Clock::TimePoint now) {
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        tasks_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
}

size_t TaskQueue::runTasks(AtStop atStop) {
    for (size_t ran = 0;; ++ran) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                moveDueTasks(clock_.monotonicNow());
                // Checked after due tasks have moved, so finishQueued also runs those due by now.
                if (stopping_ && (atStop == AtStop::leaveQueued || tasks_.empty())) {
                    stopping_ = false;
                    return ran;
                }
                if (!tasks_.empty()) break;
                // After a wake the loop checks everything again, so a spurious or early one only
                // costs a turn.
                if (delayed_.empty())
                    wake_.wait(lock);
                else
                    clock_.waitUntil(wake_, lock, delayed_.begin()->first.first);
            }
            // Taken out under the lock but run without it, so a task may queue more work.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task, a timer or an event handler that failed ends here: the queue serves the next one.
        FailureBoundary::run("queue", task);
    }
}

}  // namespace velloran
