#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/TaskQueue.h"

namespace velloran {

// A one-shot or repeating timer whose handler runs on a task queue (a serial queue or the main loop),
// with no leeway. Cancelling it on that queue guarantees that the handler does not run afterwards;
// destroying the timer cancels it.
// The queue must outlive the timer's pending deadline or drop it (a destroyed queue drops it).
class Timer {
public:
    // Time runs on the queue's clock.
    static std::unique_ptr<Timer> oneShot(TaskQueue& queue, Clock::Duration delay, std::function<void()> handler);
    // First fires one interval after now, then every interval, measured from the planned deadlines.
    static std::unique_ptr<Timer> repeating(TaskQueue& queue, Clock::Duration interval,
                                            std::function<void()> handler);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel();

private:
    struct State {
        TaskQueue* queue;
        Clock::Duration interval;  // zero for a one-shot timer
        std::function<void()> handler;
        std::atomic<bool> cancelled{false};
    };

    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void schedule(const std::shared_ptr<State>& state, Clock::TimePoint deadline);

    std::shared_ptr<State> state_;
};

}  // namespace velloran
