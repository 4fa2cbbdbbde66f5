#pragma once

#include "Platform/FileDescriptor.h"

namespace velloran {

// A descriptor that a thread blocked in poll() watches beside its others, so that another thread can wake
// it: for new work to watch, or for the end. Any thread may wake it.
class WakeEvent {
public:
    // Throws std::system_error.
    WakeEvent();

    int fd() const { return fd_.get(); }
    void wake();
    // Takes back the wakes so far, once poll() has reported them; does not block.
    void clear();

private:
    FileDescriptor fd_;
};

}  // namespace velloran
