#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "IPC/IPCFailure.h"
#include "IPC/IPCSocket.h"
#include "Platform/WakeEvent.h"

namespace velloran {

struct IPCReceptionLimits {
    // Connections awaiting their next request at once.
    size_t waiting = 1024;
    // From a request's first byte to its newline: a client writes a request whole, so one that has not
    // come whole by then is not coming.
    std::chrono::milliseconds requestTime = std::chrono::seconds(5);
    // A connection without a byte of a next request for this long is closed.
    std::chrono::milliseconds idleTime = std::chrono::seconds(60);
    size_t lineBytes = 0;
};

// The connections between their requests, read together on one thread of their own until a request has
// come whole: only then does a connection go on to be served, so that a client slow to send takes no
// serving thread from one that is ready. A request not whole within the request time of its first byte is
// refused saying so, as are one that grows past the line length and one the connections together cannot
// hold; a connection closed or idle too long is closed. Any thread may admit; `ready` and `refuse` are
// called on the reception's thread.
class IPCReception {
public:
    using Limits = IPCReceptionLimits;
    using Ready = std::function<void(IPCSocket::Connection)>;
    using Refuse = std::function<void(FileDescriptor, const IPCFailure&)>;

    IPCReception(Limits limits, Ready ready, Refuse refuse);
    // Closes the connections still waiting.
    ~IPCReception();
    IPCReception(const IPCReception&) = delete;
    IPCReception& operator=(const IPCReception&) = delete;

    // Takes the connection to await its next request; gives it back when as many wait already.
    std::optional<IPCSocket::Connection> admit(IPCSocket::Connection connection);

    // What a request not come whole in time is answered.
    static IPCFailure tooSlow(std::chrono::milliseconds requestTime);

private:
    using Clock = std::chrono::steady_clock;

    struct Waiting {
        IPCSocket::Connection connection;
        // The first byte of the request that is coming, or, while none has, the last one served.
        Clock::time_point since;
    };
    // What came of one connection's bytes.
    enum class Outcome { waits, ready, closed, refused };

    void run();
    Outcome receive(Waiting& waiting, std::optional<IPCFailure>& refusal);
    Clock::time_point deadline(const Waiting& waiting) const;

    const Limits limits_;
    const size_t mostWaiting_;
    const Ready ready_;
    const Refuse refuse_;
    std::mutex lock_;
    std::vector<Waiting> admitted_;  // handed over, not yet watched
    size_t count_ = 0;  // admitted and watched
    bool ending_ = false;
    WakeEvent wake_;
    std::thread thread_;  // last: it starts on the members above
};

}  // namespace velloran
