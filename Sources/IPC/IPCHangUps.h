#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Platform/WakeEvent.h"

namespace velloran {

// Watches the connections whose requests are in hand, on one thread for all of them, and stops a
// request once its client has closed the connection. A client that only closed its sending side still
// waits for its answer, so only a connection closed both ways counts as gone.
class IPCHangUps {
public:
    // What one request is watched by; its end ends the watch. Ended before the connection is closed,
    // so that a descriptor number used again is never taken for this one.
    class Watch {
    public:
        Watch(IPCHangUps& owner, std::uint64_t id, std::stop_token token);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // Stopped once the client has gone.
        const std::stop_token& token() const { return token_; }

    private:
        IPCHangUps& owner_;
        std::uint64_t id_;
        std::stop_token token_;
    };

    IPCHangUps();
    ~IPCHangUps();
    IPCHangUps(const IPCHangUps&) = delete;
    IPCHangUps& operator=(const IPCHangUps&) = delete;

    Watch watch(int connection);

private:
    struct Watched {
        int fd;
        std::stop_source stop;
    };

    void end(std::uint64_t id);
    void run();

    std::mutex lock_;
    std::map<std::uint64_t, Watched> watched_;
    std::uint64_t nextID_ = 0;
    bool ending_ = false;
    WakeEvent wake_;
    std::thread thread_;
};

}  // namespace velloran
