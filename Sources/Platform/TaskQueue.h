#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/Clock.h"

namespace velloran {

// Tasks run one at a time on one thread, in the order they were queued, with delayed tasks kept by
// deadline on the queue's clock. A SerialQueue runs them on a thread of its own, the MainLoop on the
// thread that runs it; timers and file events are delivered to either.
class TaskQueue : private Clock::Listener {
public:
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    Clock& clock() const { return clock_; }
    // Whether the calling thread is the one running this queue's tasks.
    virtual bool isCurrent() const = 0;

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

protected:
    explicit TaskQueue(Clock& clock);
    ~TaskQueue();

    enum class AtStop {
        finishQueued,  // run every task queued so far, then return
        leaveQueued,   // return after the task in hand; the rest waits for the next run
    };
    // Runs tasks on the calling thread until requestStop(); clears the request on return. Returns how many
    // ran.
    size_t runTasks(AtStop atStop);
    void requestStop();

private:
    void moveDueTasks(Clock::TimePoint now);
    void clockMoved() override;

    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    // Keyed by deadline, then by the order of queueing.
    std::map<std::pair<Clock::TimePoint, uint64_t>, std::function<void()>> delayed_;
    uint64_t nextSequence_ = 0;
    bool stopping_ = false;
};

}  // namespace velloran
