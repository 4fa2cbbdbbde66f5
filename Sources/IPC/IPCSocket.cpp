#include "IPC/IPCSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>

namespace velloran::IPCSocket {

namespace {

constexpr size_t readSize = 4096;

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
