#include "Platform/ConcurrentQueue.h"

#include <algorithm>

#include "Platform/FailureBoundary.h"

namespace velloran {

ConcurrentQueue::~ConcurrentQueue() {
    // A task may queue another while the first ones are joined.
    for (;;) {
        std::list<Worker> started;
        {
            std::lock_guard lock(mutex_);
            if (workers_.empty()) return;
            started.splice(started.end(), workers_);
        }
        for (auto& worker : started) worker.thread.join();
    }
}

void ConcurrentQueue::async(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    joinFinished();
    auto& worker = workers_.emplace_back();
    // The thread marks its entry under the mutex, which is held here until the entry holds the thread.
    worker.thread = std::thread([this, &worker, task = std::move(task)]() mutable {
        {
            // What the task holds goes before the entry says it has ended.
            auto running = std::move(task);
            FailureBoundary::run("thread", running);
        }
        std::lock_guard finished(mutex_);
        worker.finished = true;
    });
}

bool ConcurrentQueue::running() const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(workers_, [](const Worker& worker) { return !worker.finished; });
}

void ConcurrentQueue::joinFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        it->thread.join();
        it = workers_.erase(it);
    }
}

}  // namespace velloran
