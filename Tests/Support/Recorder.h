#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace velloran {

// Values recorded by handlers on other threads, waited for from the test thread.
template <typename T>
class Recorder {
public:
    void add(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    // The values once the condition holds, or as they are after a generous bound.
    std::vector<T> waitUntil(const std::function<bool(const std::vector<T>&)>& condition) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return condition(values_); });
        return values_;
    }
    std::vector<T> waitForCount(size_t count) {
        return waitUntil([count](const std::vector<T>& values) { return values.size() >= count; });
    }
    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

}  // namespace velloran
