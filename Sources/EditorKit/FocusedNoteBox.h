#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velloran {

// The UUID of the note focused in the Notes editor: the editor sets it on the main thread, the note
// service reads it from its request threads. One box per process.
class FocusedNoteBox {
public:
    std::optional<std::string> current() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    void set(std::optional<std::string> uuid) {
        std::lock_guard lock(lock_);
        value_ = std::move(uuid);
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> value_;
};

}  // namespace velloran
