#include "IPC/ServingThreads.h"

#include <utility>

namespace velloran {

ServingThreads::ServingThreads(size_t most, Clock& clock) : most_(most > 0 ? most : 1), clock_(clock) {
    clock_.addListener(*this);
}

ServingThreads::~ServingThreads() {
    clock_.removeListener(*this);
    {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return waiting_.empty() && busy_ == 0; });
        ending_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ServingThreads::run(Job job) {
    std::lock_guard guard(lock_);
    waiting_.push_back(std::move(job));
    if (free_ >= waiting_.size() || threads_.size() >= most_) {
        changed_.notify_all();
        return;
    }
    threads_.emplace_back([this] { serve(); });
}

bool ServingThreads::waitIdle(Clock::TimePoint deadline) {
    std::unique_lock held(lock_);
    for (;;) {
        if (waiting_.empty() && busy_ == 0) return true;
        if (clock_.monotonicNow() >= deadline) return false;
        clock_.waitUntil(changed_, held, deadline);
    }
}

void ServingThreads::serve() {
    std::unique_lock held(lock_);
    for (;;) {
        ++free_;
        changed_.wait(held, [this] { return ending_ || !waiting_.empty(); });
        --free_;
        if (waiting_.empty()) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++busy_;
        held.unlock();
        // A job turns its own failures into its answer; nothing is left to leave the thread.
        job();
        job = nullptr;
        held.lock();
        --busy_;
        changed_.notify_all();
    }
}

void ServingThreads::clockMoved() {
    // Taking the lock orders this after a waiter's check of the time: it is waiting once it has the lock.
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

}  // namespace velloran
