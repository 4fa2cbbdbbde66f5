#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velloran {

// A few threads for blocking work handed off by main-thread tasks, run in the order it came.
// Jobs must not throw. The destructor drops work that has not started and waits for the work that has.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);
    // Returns once no job is queued or running.
    void waitUntilIdle();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable workArrived_;
    std::condition_variable becameIdle_;
    std::deque<std::function<void()>> queued_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velloran
