/*
 * One mutex guards flag and descriptor, so a cancel either shuts the attached connection or makes
 * a later attach fail.
 */
#include "IPC/IPCCancellation.h"

#include <sys/socket.h>

namespace velloran {

void IPCCancellation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Shut down, not closed: the caller still owns the descriptor.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool IPCCancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool IPCCancellation::attach(int fd) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    fd_ = fd;
    return true;
}

void IPCCancellation::detach() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
}

}  // namespace velloran
