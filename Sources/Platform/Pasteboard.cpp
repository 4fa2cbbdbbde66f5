#include "Platform/Pasteboard.h"

namespace velloran {

void MemoryPasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    text_.reset();
}

void MemoryPasteboard::setString(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

std::optional<std::string> MemoryPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace velloran
