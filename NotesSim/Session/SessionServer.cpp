/*
 * Accepts clients on a Unix socket and ties each to a peer of the session core. The acceptor
 * thread makes the connections, and each channel reports lines and its end through callbacks that
 * only queue tasks on the main loop, where the core and the peers are used. For one connection the
 * order is attach, received lines, then ended(). The connection map is shared between the threads
 * under mutex_.
 */
#include "NotesSim/Session/SessionServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "Platform/PrivateFolder.h"
#include "Platform/UnixSocket.h"

namespace velloran {

SessionServer::SessionServer(SessionCore& core, TaskQueue& loop, std::filesystem::path path)
    : core_(core), loop_(loop), path_(std::move(path)) {
    // Checked before anything is touched on disk: a Unix socket address has room for a short path
    // only.
    if (path_.native().size() > UnixSocket::maxPathBytes)
        throw std::runtime_error("会话的套接字路径太长：" + path_.string() + "（可以用 NOTES_SIM_SESSION 换一个短些的路径）");
    PrivateFolder::make(path_.parent_path());
    switch (UnixSocket::probe(path_)) {
        case UnixSocket::PathState::absent: break;
        // Only a stale socket is removed; a served one or another kind of file is left in place
        // and construction fails.
        case UnixSocket::PathState::stale: std::filesystem::remove(path_); break;
        case UnixSocket::PathState::served:
            throw std::runtime_error("已经有一个桌面会话在 " + path_.string() +
                                     " 上运行，没有再启动一个；要再开一个，先停掉它，或用 NOTES_SIM_SESSION 给新的会话换一个套接字路径");
        case UnixSocket::PathState::occupied: throw std::runtime_error(path_.string() + " 处已有别的文件，不是桌面会话的套接字");
    }
    listener_ = UnixSocket::listenOn(path_);
    // Started last, because acceptLoop() uses listener_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

SessionServer::~SessionServer() {
    // Closing alone does not wake a thread blocked in accept(); shutting down does.
    shutdown(listener_.get(), SHUT_RDWR);
    // Joined before the listener is closed, so that the thread cannot call accept on a descriptor
    // number that has been closed and reused.
    acceptor_.join();
    listener_.reset();
    unlink(path_.c_str());
    std::map<uint64_t, std::shared_ptr<Connection>> remaining;
    {
        std::lock_guard lock(mutex_);
        remaining.swap(connections_);
    }
    for (auto& [id, connection] : remaining) core_.detach(*connection->peer);
    // Each channel closes and waits for its reading thread as it goes.
}

void SessionServer::acceptLoop() {
    for (;;) {
        FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            // An interrupted call or a client that gave up early concerns that one attempt, so
            // accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        if (!UnixSocket::sameUser(client.get())) continue;
        auto connection = std::make_shared<Connection>();
        connection->channel = std::make_unique<SessionSocketChannel>(std::move(client));
        uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextConnection_++;
            connections_[id] = connection;
        }
        // The callbacks below are kept by the connection's own channel and peer; a shared pointer
        // in them would be a cycle that keeps the connection alive.
        std::weak_ptr<Connection> weak = connection;
        // The core and the peer are the main loop's: the peer is made there, before any line is read.
        loop_.async([this, alive = std::weak_ptr<bool>(alive_), weak] {
            auto held = weak.lock();
            if (!alive.lock() || !held) return;
            held->peer = core_.attach([weak](std::string_view line) {
                if (auto connection = weak.lock()) connection->channel->send(line);
            });
        });
        connection->channel->start(
            [this, alive = std::weak_ptr<bool>(alive_), weak](std::string_view line) {
                // The line is copied, since the view may be gone by the time the loop runs the
                // task.
                loop_.async([this, alive, weak, line = std::string(line)] {
                    auto held = weak.lock();
                    if (alive.lock() && held && held->peer) core_.receive(*held->peer, line);
                });
            },
            [this, alive = std::weak_ptr<bool>(alive_), id] {
                // Queued, not called here: ended() can destroy the channel, which waits for its
                // reading thread and so must not be destroyed from it.
                loop_.async([this, alive, id] {
                    if (alive.lock()) ended(id);
                });
            });
    }
}

void SessionServer::ended(uint64_t id) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        auto found = connections_.find(id);
        if (found == connections_.end()) return;
        // Moved out of the map, so that the channel's wait for its thread comes after mutex_ is
        // released.
        connection = std::move(found->second);
        connections_.erase(found);
    }
    if (connection->peer) core_.detach(*connection->peer);
}

}  // namespace velloran
