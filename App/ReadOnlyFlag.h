#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/TaskQueue.h"
#include "Platform/UserDefaults.h"

namespace velloran {

// Whether read-only mode is on: read and written from any thread under its lock, and kept in the user
// defaults ("readOnlyMode") for the next launch, written on the main queue in the order of the changes.
class ReadOnlyFlag {
public:
    // `unsaved`, when given, is told on the main queue of a value that could not be stored, in the
    // user's words.
    ReadOnlyFlag(bool value, TaskQueue& mainQueue, std::shared_ptr<UserDefaults> defaults,
                 std::function<void(const std::string&)> unsaved = nullptr);
    ReadOnlyFlag(const ReadOnlyFlag&) = delete;
    ReadOnlyFlag& operator=(const ReadOnlyFlag&) = delete;

    bool value() const;
    // Takes effect at once; the stored default follows on the next turn of the main queue.
    void set(bool value);
    // The value the stored default holds now, taken without writing it back (edited there by hand).
    void takeStored(bool value);

private:
    mutable std::mutex lock_;
    bool value_;
    TaskQueue& mainQueue_;
    std::shared_ptr<UserDefaults> defaults_;
    std::function<void(const std::string&)> unsaved_;
};

}  // namespace velloran
