#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Clock.h"

namespace velloran {

// One thread running tasks in the order they were queued. The destructor runs what is queued, then joins;
// delayed tasks that are not due yet are dropped. Deadlines are read on the given clock.
class SerialQueue : private Clock::Listener {
public:
    explicit SerialQueue(std::string label, Clock& clock = Clock::system());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    Clock& clock() const { return clock_; }

    void async(std::function<void()> task);
    // Queues the task once the clock's monotonic time reaches the deadline; tasks due at once keep their
    // order.
    void asyncAt(Clock::TimePoint deadline, std::function<void()> task);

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
    void moveDueTasks(Clock::TimePoint now);
    void clockMoved() override;

    std::string label_;
    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    // Keyed by deadline, then by the order of queueing.
    std::map<std::pair<Clock::TimePoint, uint64_t>, std::function<void()>> delayed_;
    uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velloran
