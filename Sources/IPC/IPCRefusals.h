#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "IPC/IPCFailure.h"
#include "Platform/FileDescriptor.h"
#include "Platform/WakeEvent.h"

namespace velloran {

struct IPCRefusalLimits {
    // How long a refused connection is kept for its client to close it: one refused as it connects may
    // send its request seconds later, and is to read why all the same.
    std::chrono::milliseconds linger = std::chrono::seconds(10);
    // Refused connections kept at once, and at most a quarter of the descriptors the process may open, so
    // that a flood of clients leaves the rest of the application its files. Most are closed within
    // milliseconds, once their request has come: a refusal past it waits for room as long as `roomWait`,
    // then closes the longest kept.
    size_t kept = 1024;
    std::chrono::milliseconds roomWait = std::chrono::milliseconds(100);
};

// Connections answered with a refusal before their request was read whole. Each is answered at once and
// then kept, on one thread for all of them, its client's bytes read and dropped, until the end of its
// request line has come, the client closes it or a short time has passed. Closed at once, a client that
// sent its request after the refusal met a broken pipe, and one still sending a long request a reset:
// neither read why.
class IPCRefusals {
public:
    using Limits = IPCRefusalLimits;

    explicit IPCRefusals(Limits limits = {});
    // Closes the connections still kept.
    ~IPCRefusals();
    IPCRefusals(const IPCRefusals&) = delete;
    IPCRefusals& operator=(const IPCRefusals&) = delete;

    // Writes the failure as an answer line, ends the connection's sending side and keeps it as said above;
    // may wait for room as the limits say.
    void refuse(FileDescriptor client, const IPCFailure& failure);

private:
    struct Kept {
        FileDescriptor socket;
        std::chrono::steady_clock::time_point until;
    };

    void run();

    const std::chrono::milliseconds linger_;
    const size_t mostKept_;
    const std::chrono::milliseconds roomWait_;
    std::mutex lock_;
    std::condition_variable roomMade_;
    std::deque<Kept> kept_;  // the longest kept first
    bool ending_ = false;
    WakeEvent wake_;
    std::thread thread_;  // last: it starts on the members above
};

}  // namespace velloran
