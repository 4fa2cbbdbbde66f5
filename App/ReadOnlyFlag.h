#pragma once

#include <memory>
#include <mutex>

#include "Platform/TaskQueue.h"
#include "Platform/UserDefaults.h"

namespace velloran {

// Whether read-only mode is on: read and written from any thread under its lock, and kept in the user
// defaults ("readOnlyMode") for the next launch, written on the main queue in the order of the changes.
class ReadOnlyFlag {
public:
    ReadOnlyFlag(bool value, TaskQueue& mainQueue, std::shared_ptr<UserDefaults> defaults);
    ReadOnlyFlag(const ReadOnlyFlag&) = delete;
    ReadOnlyFlag& operator=(const ReadOnlyFlag&) = delete;

    bool value() const;
    // Takes effect at once; the stored default follows on the next turn of the main queue.
    void set(bool value);

private:
    mutable std::mutex lock_;
    bool value_;
    TaskQueue& mainQueue_;
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace velloran
