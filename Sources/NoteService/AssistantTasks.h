#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velloran {

// The assistant answers running on the service's behalf, so that the service can stop them and wait
// for their threads before it goes.
class AssistantTasks {
public:
    using Ticket = uint64_t;

    // None once stop() has begun: the task must not start.
    std::optional<Ticket> begin();
    // `hook` stops what the task waits on now; it replaces the earlier one and runs at once when
    // stopping has begun. An empty hook removes it.
    void onStop(Ticket ticket, std::function<void()> hook);
    void end(Ticket ticket);
    bool stopping() const;
    // Refuses new tasks, runs every hook and waits until every task has ended.
    void stop();

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::map<Ticket, std::function<void()>> running_;
    Ticket next_ = 0;
    bool stopping_ = false;
};

}  // namespace velloran
