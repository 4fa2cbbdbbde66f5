#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace velloran {

// One thread running tasks in the order they were queued. The destructor runs what is queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> task);

    // Runs the task on the queue and waits for it; exceptions travel back to the caller.
    // Called from the queue's own thread, it runs the task at once.
    template <typename F>
    auto sync(F&& task) -> decltype(task()) {
        if (isCurrent()) return task();
        std::packaged_task<decltype(task())()> packaged(std::forward<F>(task));
        auto result = packaged.get_future();
        async([&packaged] { packaged(); });
        return result.get();
    }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velloran
