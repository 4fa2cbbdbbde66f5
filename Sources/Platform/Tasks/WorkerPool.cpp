/*
 * Runs queued jobs on a fixed set of threads; one mutex guards the queue, the running count and
 * the stop flag, and is released while a job runs.
 */
#include "Platform/Tasks/WorkerPool.h"

#include "Platform/FailureBoundary.h"

namespace velloran {

WorkerPool::WorkerPool(size_t threads) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to sleep cannot miss both the flag and the
        // notification.
        stopping_ = true;
        queued_.clear();
    }
    workArrived_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(job));
    }
    workArrived_.notify_one();
}

void WorkerPool::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    becameIdle_.wait(lock, [&] { return queued_.empty() && running_ == 0; });
}

void WorkerPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workArrived_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        auto job = std::move(queued_.front());
        queued_.pop_front();
        // Counted before the lock is released, so waitUntilIdle() never misses a job that has just
        // left the queue.
        ++running_;
        lock.unlock();
        // What the job holds goes before the pool may count as idle.
        FailureBoundary::run("pool", job);
        job = nullptr;
        lock.lock();
        // With two jobs running and none queued, the first to end leaves 1 and wakes nobody; the
        // second leaves 0 and wakes the waiters.
        if (--running_ == 0 && queued_.empty()) becameIdle_.notify_all();
    }
}

}  // namespace velloran
