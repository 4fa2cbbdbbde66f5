#include "IPC/IPCSocket.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "IPC/RequestStop.h"

namespace velloran::IPCSocket {

namespace {

constexpr size_t readSize = 4096;
// A refusal is a short line into an empty socket buffer; a peer that does not take it is not waited for.
constexpr double refusalTimeout = 1;

}  // namespace

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw IPCFailure::connectionLost();
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string readLine(int fd) {
    std::string buffer;
    char area[readSize];
    for (;;) {
        ssize_t got = recv(fd, area, sizeof area, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) throw IPCFailure::connectionLost();
        if (got < 0) throw IPCFailure("READ_FAILED", "等待 Quorvel 响应超时。请稍后再试。");
        size_t searchFrom = buffer.size();
        buffer.append(area, static_cast<size_t>(got));
        if (auto newline = buffer.find('\n', searchFrom); newline != std::string::npos) {
            buffer.resize(newline);
            return buffer;
        }
    }
}

bool waitReadable(int fd, double seconds) {
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(std::ceil(seconds * 1000)));
    // An interrupted wait reads as ready: the read that follows waits out the time-out itself.
    return ready != 0;
}

void refuse(int client, const IPCFailure& failure) {
    UnixSocket::configure(client, refusalTimeout);
    try {
        writeAll(client, IPCCodec::failureData(std::nullopt, failure) + "\n");
    } catch (const IPCFailure&) {
        // The peer left already.
    }
}

bool HeldBytes::take(size_t bytes) {
    size_t held = held_.load();
    do {
        if (bytes > limit_ - std::min(held, limit_)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

void HeldBytes::give(size_t bytes) { held_ -= bytes; }

Connection::~Connection() { giveBack(); }

Connection::Connection(Connection&& other) noexcept
    : socket_(std::move(other.socket_)),
      held_(other.held_),
      pending_(std::move(other.pending_)),
      start_(std::exchange(other.start_, 0)) {
    other.pending_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        giveBack();
        socket_ = std::move(other.socket_);
        held_ = other.held_;
        pending_ = std::move(other.pending_);
        other.pending_.clear();
        start_ = std::exchange(other.start_, 0);
    }
    return *this;
}

void Connection::giveBack() {
    held_->give(pending_.size() - start_);
    pending_.clear();
    start_ = 0;
}

bool Connection::receive(std::string_view bytes) {
    if (!held_->take(bytes.size())) return false;
    if (start_ > 0) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    pending_.append(bytes);
    return true;
}

std::optional<IPCFailure> Connection::overlong(size_t maxLineBytes) const {
    size_t newline = pending_.find('\n', start_);
    size_t length = (newline == std::string::npos ? pending_.size() : newline) - start_;
    if (length <= maxLineBytes) return std::nullopt;
    return IPCFailure("INVALID_ARGUMENT", "请求太长。");
}

std::optional<std::string> Connection::firstLine() const {
    size_t newline = pending_.find('\n', start_);
    if (newline == std::string::npos) return std::nullopt;
    return pending_.substr(start_, newline - start_);
}

void Connection::dropFirstLine() {
    size_t newline = pending_.find('\n', start_);
    if (newline == std::string::npos) return;
    held_->give(newline + 1 - start_);
    start_ = newline + 1;
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
}

std::optional<IPCFailure> serveLines(Connection& connection, const IPCHandler& handler, size_t maxLineBytes,
                                     IPCHangUps& hangUps) {
    while (connection.hasLine()) {
        if (auto refusal = connection.overlong(maxLineBytes)) return refusal;
        std::string line = *connection.firstLine();
        if (line.empty()) {
            connection.dropFirstLine();
            continue;
        }
        std::string answer;
        {
            auto watch = hangUps.watch(connection.fd());
            RequestStop::Scope request(watch.token());
            answer = IPCCodec::respond(line, handler);
        }
        answer.push_back('\n');
        // Given back before the answer goes: a client that sends its next request on reading this answer
        // must find the bytes of this one free.
        connection.dropFirstLine();
        try {
            writeAll(connection.fd(), answer);
        } catch (const IPCFailure&) {
            // The peer left; the next read notices.
        }
    }
    return connection.overlong(maxLineBytes);
}

size_t descriptorShare(size_t asked) {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return asked;
    return std::max<size_t>(1, std::min(asked, static_cast<size_t>(descriptors.rlim_cur / 4)));
}

FileDescriptor listenOn(const std::filesystem::path& path) {
    try {
        return UnixSocket::listenOn(path);
    } catch (const UnixSocket::ListenFailure& failure) {
        switch (failure.step) {
            case UnixSocket::Step::open: throw IPCFailure("READ_FAILED", "打不开本地连接。");
            case UnixSocket::Step::bind: throw IPCFailure("READ_FAILED", "本地连接没有绑上。");
            case UnixSocket::Step::listen: throw IPCFailure("READ_FAILED", "本地连接没有开始监听。");
        }
        throw;
    }
}

}  // namespace velloran::IPCSocket
