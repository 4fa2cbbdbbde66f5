#include "IPC/IPCRefusals.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "IPC/IPCSocket.h"

namespace velloran {

namespace {

// Reads taken from one connection in a turn, so that a client that never stops sending holds no one up.
constexpr int readsPerTurn = 16;

// Reads and drops what the client sent; false once the end of its request has come, once it has closed
// its side, or once the connection failed: a client that sent its request is done sending.
bool dropInput(int fd) {
    char dropped[4096];
    for (int read = 0; read < readsPerTurn; ++read) {
        ssize_t got = recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got > 0) {
            if (std::memchr(dropped, '\n', static_cast<size_t>(got))) return false;
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

}  // namespace

IPCRefusals::IPCRefusals(Limits limits)
    : linger_(limits.linger),
      mostKept_(IPCSocket::descriptorShare(limits.kept)),
      roomWait_(limits.roomWait) {
    thread_ = std::thread([this] { run(); });
}

IPCRefusals::~IPCRefusals() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    roomMade_.notify_all();
    wake_.wake();
    thread_.join();
}

void IPCRefusals::refuse(FileDescriptor client, const IPCFailure& failure) {
    IPCSocket::refuse(client.get(), failure);
    // The client reads the refusal, then the end of the connection.
    shutdown(client.get(), SHUT_WR);
    {
        std::unique_lock held(lock_);
        roomMade_.wait_for(held, roomWait_, [this] { return kept_.size() < mostKept_ || ending_; });
        if (kept_.size() >= mostKept_) kept_.pop_front();
        kept_.push_back({std::move(client), std::chrono::steady_clock::now() + linger_});
    }
    wake_.wake();
}

void IPCRefusals::run() {
    std::vector<pollfd> entries;
    for (;;) {
        entries.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        int timeout = -1;
        {
            std::lock_guard guard(lock_);
            if (ending_) return;
            auto now = std::chrono::steady_clock::now();
            // Each is kept as long as the others, so the longest kept is the first whose time is up.
            while (!kept_.empty() && kept_.front().until <= now) kept_.pop_front();
            for (const auto& kept : kept_) entries.push_back(pollfd{kept.socket.get(), POLLIN, 0});
            if (!kept_.empty())
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(kept_.front().until - now).count());
        }
        if (::poll(entries.data(), entries.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[0].revents != 0) wake_.clear();
        std::lock_guard guard(lock_);
        for (size_t at = 1; at < entries.size(); ++at) {
            if (entries[at].revents == 0) continue;
            // Looked up by number: one closed meanwhile may have left it to a connection kept since,
            // whose own state is what is read.
            auto found = std::find_if(kept_.begin(), kept_.end(),
                                      [&](const Kept& kept) { return kept.socket.get() == entries[at].fd; });
            if (found != kept_.end() && !dropInput(found->socket.get())) kept_.erase(found);
        }
        roomMade_.notify_all();
    }
}

}  // namespace velloran
