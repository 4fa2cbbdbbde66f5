#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Clock.h"

namespace velloran {

// The threads that serve whole requests: jobs run in the order they were given, each on a thread of its
// own, at most `most` at once; a thread is started when a job finds none free and kept for the next.
// Any thread may give jobs and wait.
class ServingThreads : private Clock::Listener {
public:
    using Job = std::function<void()>;

    ServingThreads(size_t most, Clock& clock);
    // Waits for every job given, however long it takes.
    ~ServingThreads();
    ServingThreads(const ServingThreads&) = delete;
    ServingThreads& operator=(const ServingThreads&) = delete;

    void run(Job job);
    // Waits until no job runs or waits, or until the deadline by the clock; true when none does.
    bool waitIdle(Clock::TimePoint deadline);

private:
    void serve();
    void clockMoved() override;

    const size_t most_;
    Clock& clock_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    size_t free_ = 0;  // threads waiting for a job
    size_t busy_ = 0;  // jobs running
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velloran
