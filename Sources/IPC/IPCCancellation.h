#pragma once

#include <mutex>

namespace velloran {

// Lets another thread end a socket call that is waiting for its answer. Cancelling shuts the call's
// connection, so the call fails as if the application had closed it; a call started afterwards fails
// before it connects. A request already sent is not taken back: the application may still carry it out.
class IPCCancellation {
public:
    void cancel();
    bool cancelled() const;

    // Ties the connection of the call in flight to this cancellation; false when already cancelled.
    bool attach(int fd);
    // Unties it before the descriptor is closed, so a later cancel never touches a reused number.
    void detach();

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool cancelled_ = false;
};

}  // namespace velloran
