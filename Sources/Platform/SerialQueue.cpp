#include "Platform/SerialQueue.h"

namespace velloran {

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : label_(std::move(label)), clock_(clock), thread_([this] { run(); }) {
    clock_.addListener(*this);
}

SerialQueue::~SerialQueue() {
    clock_.removeListener(*this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAt(Clock::TimePoint deadline, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::make_pair(deadline, nextSequence_++), std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::clockMoved() {
    {
        std::lock_guard lock(mutex_);
        moveDueTasks(clock_.monotonicNow());
    }
    wake_.notify_one();
}

void SerialQueue::moveDueTasks(Clock::TimePoint now) {
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        tasks_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                moveDueTasks(clock_.monotonicNow());
                if (!tasks_.empty() || stopping_) break;
                if (delayed_.empty()) {
                    wake_.wait(lock);
                } else {
                    clock_.waitUntil(wake_, lock, delayed_.begin()->first.first);
                }
            }
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace velloran
