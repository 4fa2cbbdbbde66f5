#include "IPC/ServingThreads.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace velloran {

ServingThreads::ServingThreads(size_t most, size_t mostPipelined, Clock& clock)
    : most_(std::max<size_t>(most, 1)), mostPipelined_(std::clamp<size_t>(mostPipelined, 1, most_)), clock_(clock) {
    clock_.addListener(*this);
}

ServingThreads::~ServingThreads() {
    clock_.removeListener(*this);
    {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return idle(); });
        ending_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ServingThreads::run(Job job, Arrival arrival) {
    std::lock_guard guard(lock_);
    (arrival == Arrival::pipelined ? pipelined_ : alone_).push_back(std::move(job));
    staff();
}

bool ServingThreads::waitIdle(Clock::TimePoint deadline) {
    std::unique_lock held(lock_);
    for (;;) {
        if (idle()) return true;
        if (clock_.monotonicNow() >= deadline) return false;
        clock_.waitUntil(changed_, held, deadline);
    }
}

size_t ServingThreads::runnable() const {
    return alone_.size() + std::min(pipelined_.size(), mostPipelined_ - busyPipelined_);
}

ServingThreads::Taken ServingThreads::take() {
    Taken taken;
    taken.pipelined = alone_.empty();
    auto& queue = taken.pipelined ? pipelined_ : alone_;
    taken.job = std::move(queue.front());
    queue.pop_front();
    ++busy_;
    if (taken.pipelined) ++busyPipelined_;
    // Whoever takes a job takes it from a thread woken for one, which then finds one fewer.
    if (woken_ > 0) --woken_;
    return taken;
}

void ServingThreads::staff() {
    // One thread is woken per job, not all: threads that wake to find nothing cost the others their turn.
    if (runnable() <= woken_) return;
    if (free_ > woken_) {
        ++woken_;
        work_.notify_one();
    } else if (threads_.size() < most_) {
        // Held apart from the thread, so that it is still here when no thread could be started.
        auto first = std::make_shared<Taken>(take());
        try {
            threads_.emplace_back([this, first] { serve(std::move(*first)); });
        } catch (const std::exception&) {
            // The job waits for one of the threads there are.
            (first->pipelined ? pipelined_ : alone_).push_front(std::move(first->job));
            --busy_;
            if (first->pipelined) --busyPipelined_;
            if (threads_.empty()) throw;
        }
    }
}

void ServingThreads::serve(Taken job) {
    std::unique_lock held(lock_);
    for (;;) {
        held.unlock();
        // A job turns its own failures into its answer; nothing is left to leave the thread.
        job.job();
        job.job = nullptr;
        held.lock();
        --busy_;
        if (job.pipelined) --busyPipelined_;
        if (idle()) changed_.notify_all();
        ++free_;
        work_.wait(held, [this] { return ending_ || runnable() > 0; });
        --free_;
        if (runnable() == 0) return;
        job = take();
        // A pipelined job that ended let the next one run: it gets a thread of its own.
        staff();
    }
}

void ServingThreads::clockMoved() {
    // Taking the lock orders this after a waiter's check of the time: it is waiting once it has the lock.
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

}  // namespace velloran
