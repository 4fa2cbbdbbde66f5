#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// The session's Unix socket. Each connection of this user is a client of the core; its lines go to the
// main loop in order, without the reading thread waiting for them, and answers and events are written
// from there.
class SessionServer {
public:
    // Listens at `path`, its folder made private and a stale socket replaced. Throws std::runtime_error
    // when a session serves there already or the socket cannot be made.
    SessionServer(SessionCore& core, TaskQueue& loop, std::filesystem::path path);
    // Stops accepting, ends the connections and removes the socket file; on the main loop's thread,
    // with the loop no longer running.
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection {
        std::unique_ptr<SessionSocketChannel> channel;
        std::shared_ptr<SessionPeer> peer;
    };

    void acceptLoop();
    void ended(uint64_t id);

    SessionCore& core_;
    TaskQueue& loop_;
    std::filesystem::path path_;
    FileDescriptor listener_;
    std::thread acceptor_;
    // Written by the acceptor and the main loop.
    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    uint64_t nextConnection_ = 1;
    // Tasks queued for connections hold it weakly, so that none acts once the server has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velloran
