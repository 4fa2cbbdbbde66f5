#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velloran {

// A one-shot signal between a test and the threads it drives: once opened it stays open.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True when opened within a generous bound.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace velloran
