/*
 * Runs a handler on a task queue by posting tasks that share one State with the Timer, whose flag
 * stops them.
 */
#include "Platform/Timer.h"

namespace velloran {

std::unique_ptr<Timer> Timer::oneShot(TaskQueue& queue, Clock::Duration delay, std::function<void()> handler) {
    auto state = std::make_shared<State>();
    state->queue = &queue;
    state->interval = Clock::Duration::zero();
    state->handler = std::move(handler);
    schedule(state, queue.clock().monotonicNow() + delay);
    return std::unique_ptr<Timer>(new Timer(state));
}

std::unique_ptr<Timer> Timer::repeating(TaskQueue& queue, Clock::Duration interval,
                                        std::function<void()> handler) {
    auto state = std::make_shared<State>();
    state->queue = &queue;
    state->interval = interval;
    state->handler = std::move(handler);
    schedule(state, queue.clock().monotonicNow() + interval);
    return std::unique_ptr<Timer>(new Timer(state));
}

Timer::~Timer() { cancel(); }

void Timer::cancel() { state_->cancelled = true; }

void Timer::schedule(const std::shared_ptr<State>& state, Clock::TimePoint deadline) {
    state->queue->asyncAt(deadline, [state, deadline] {
        // Cancelling withdraws nothing from the queue: the posted task keeps the state alive and
        // looks at the flag when it runs.
        if (state->cancelled) return;
        // Planned from the deadline, not from now, so lateness does not add up: with interval 10,
        // a run due at 100 and late by 3 still aims at 110.
        if (state->interval > Clock::Duration::zero()) schedule(state, deadline + state->interval);
        state->handler();
    });
}

}  // namespace velloran
