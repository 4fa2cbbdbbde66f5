#include "IPC/IPCSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "IPC/RequestStop.h"

namespace velloran::IPCSocket {

namespace {

constexpr size_t readSize = 4096;
constexpr double serverTimeout = 60;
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

std::optional<IPCFailure> serve(int client, const IPCHandler& handler, size_t maxLineBytes, HeldBytes& held,
                                IPCHangUps& hangUps) {
    UnixSocket::configure(client, serverTimeout);
    std::string pending;
    // What of `held` this connection has taken: the bytes in `pending`.
    struct Taken {
        HeldBytes& from;
        size_t bytes = 0;
        ~Taken() { from.give(bytes); }
    } taken{held};
    char area[readSize];
    for (;;) {
        ssize_t got = recv(client, area, sizeof area, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;  // closed, failed or idle too long; a partial line is dropped
        if (!held.take(static_cast<size_t>(got)))
            return IPCFailure("BUSY", "Quorvel 正忙：同时收到的请求太大。请稍后再试。");
        taken.bytes += static_cast<size_t>(got);
        size_t searchFrom = pending.size();
        pending.append(area, static_cast<size_t>(got));
        size_t start = 0;
        size_t given = 0;  // of `pending`'s bytes, those already given back to `held`
        for (size_t newline; (newline = pending.find('\n', searchFrom)) != std::string::npos;
             start = searchFrom = newline + 1) {
            std::string_view line(pending.data() + start, newline - start);
            if (line.size() > maxLineBytes) break;
            if (line.empty()) continue;
            std::string answer;
            {
                auto watch = hangUps.watch(client);
                RequestStop::Scope request(watch.token());
                answer = IPCCodec::respond(line, handler);
            }
            answer.push_back('\n');
            // Given back before the answer goes: a client that sends its next request on reading this
            // answer must find the bytes of this one free.
            held.give(newline + 1 - given);
            taken.bytes -= newline + 1 - given;
            given = newline + 1;
            try {
                writeAll(client, answer);
            } catch (const IPCFailure&) {
                // The peer left; the next read notices.
            }
        }
        pending.erase(0, start);
        held.give(start - given);
        taken.bytes -= start - given;
        // Counted on what is held, not on one read: a line trickling in a byte at a time is held to it too.
        if (pending.find('\n') != std::string::npos || pending.size() > maxLineBytes)
            return IPCFailure("INVALID_ARGUMENT", "请求太长。");
    }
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
