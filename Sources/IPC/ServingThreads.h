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

// The threads that serve whole requests: each job on a thread of its own, at most `most` at once; a thread
// is started when a job finds none free and kept for the next. A job that came alone goes before every
// pipelined one, and at most `mostPipelined` pipelined jobs run at once, each kind in the order given: a
// client that sends thousands of requests without reading takes no more of the service than a few that
// wait for their answers, and a client with a single request waits behind no one's pipeline. Any thread
// may give jobs and wait.
class ServingThreads : private Clock::Listener {
public:
    using Job = std::function<void()>;
    // How a request came: the only one of its connection, or pipelined, its client having sent it before
    // reading the answer to the one before.
    enum class Arrival { alone, pipelined };

    ServingThreads(size_t most, size_t mostPipelined, Clock& clock);
    // Waits for every job given, however long it takes.
    ~ServingThreads();
    ServingThreads(const ServingThreads&) = delete;
    ServingThreads& operator=(const ServingThreads&) = delete;

    void run(Job job, Arrival arrival = Arrival::alone);
    // Waits until no job runs or waits, or until the deadline by the clock; true when none does.
    bool waitIdle(Clock::TimePoint deadline);

private:
    struct Taken {
        Job job;
        bool pipelined = false;
    };

    void serve(Taken first);
    // Jobs that a free thread may take now.
    size_t runnable() const;
    // The next job that may run, counted as running; the lock is held and runnable() > 0.
    Taken take();
    // Wakes a free thread for a job that may run now, or starts one with it.
    void staff();
    bool idle() const { return alone_.empty() && pipelined_.empty() && busy_ == 0; }
    void clockMoved() override;

    const size_t most_;
    const size_t mostPipelined_;
    Clock& clock_;
    std::mutex lock_;
    std::condition_variable work_;     // a free thread waits for a job
    std::condition_variable changed_;  // waitIdle() and the destructor wait for the last job to end
    std::deque<Job> alone_, pipelined_;
    size_t free_ = 0;     // threads waiting for a job
    size_t woken_ = 0;    // threads woken for a job and not on their way yet: never more than runnable()
    size_t busy_ = 0;     // jobs running
    size_t busyPipelined_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velloran
