#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velloran {

// Tasks that run side by side: each starts at once on a thread of its own, so that none waits for
// another. The destructor waits for every task that was started.
class ConcurrentQueue {
public:
    ConcurrentQueue() = default;
    ~ConcurrentQueue();
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    void async(std::function<void()> task);
    // Whether a task started has not ended yet.
    bool running() const;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    // Joins the threads whose task has ended; the mutex is held.
    void joinFinished();

    mutable std::mutex mutex_;
    std::list<Worker> workers_;  // a list, so that each thread keeps its own entry while others come and go
};

}  // namespace velloran
