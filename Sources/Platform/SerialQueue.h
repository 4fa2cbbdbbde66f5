#pragma once

#include <string>
#include <thread>

#include "Platform/TaskQueue.h"

namespace velloran {

// A task queue with a thread of its own. The destructor runs what is queued, then joins; delayed tasks
// that are not due yet are dropped. Deadlines are read on the given clock.
class SerialQueue : public TaskQueue {
public:
    explicit SerialQueue(std::string label, Clock& clock = Clock::system());
    ~SerialQueue();

    const std::string& label() const { return label_; }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::string label_;
    std::thread thread_;
};

}  // namespace velloran
