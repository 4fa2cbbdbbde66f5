#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velloran {

// The threads that read streams for tasks, one per stream, so that a long read never holds a worker of
// the pool. Their owner joins them: each as it starts the next one once it has ended, and the rest at
// its own end, after stopping them.
class FeedThreads {
public:
    FeedThreads() = default;
    // Stops the threads still reading and waits for them: what they read may take its time to stop.
    ~FeedThreads();
    FeedThreads(const FeedThreads&) = delete;
    FeedThreads& operator=(const FeedThreads&) = delete;

    // Runs `read` on a thread of its own. `stop` makes it return soon; it may be called from any thread,
    // also after `read` has returned.
    void start(std::function<void()> read, std::function<void()> stop);

private:
    struct Feed {
        std::thread thread;
        std::function<void()> stop;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the threads whose reading has ended; they are about to exit.
    void joinEnded();

    std::mutex mutex_;
    std::list<Feed> feeds_;
};

}  // namespace velloran
