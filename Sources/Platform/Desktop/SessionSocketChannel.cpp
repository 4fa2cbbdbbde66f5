/*
 * Carries lines over a connected socket in both directions. start launches one thread that gathers
 * bytes into lines and hands each to the receiver, while send may be called from other threads and
 * takes a lock for the whole line. Every ending goes through shutdown, which wakes the reader; the
 * reader then reports the end once.
 */
#include "Platform/Desktop/SessionSocketChannel.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "Platform/FailureBoundary.h"
#include "Platform/UnixSocket.h"

namespace velloran {

std::unique_ptr<SessionSocketChannel> SessionSocketChannel::connect(const std::filesystem::path& path) {
    FileDescriptor socket = UnixSocket::connectTo(path, std::chrono::duration<double>(sendTimeout).count());
    if (!socket) return nullptr;
    return std::make_unique<SessionSocketChannel>(std::move(socket));
}

SessionSocketChannel::SessionSocketChannel(FileDescriptor socket) : socket_(std::move(socket)) {
    // Reads wait for as long as the peer is quiet; only sends are bounded.
    UnixSocket::configure(socket_.get(), 0);
    timeval bound{static_cast<time_t>(sendTimeout.count()), 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

// The shutdown makes a blocked recv return, so the join can finish. The descriptor itself closes
// only after that, when socket_ is destroyed, so the reader never uses a reused number.
SessionSocketChannel::~SessionSocketChannel() {
    close();
    if (reader_.joinable()) reader_.join();
}

// Call it once at most: assigning to a thread that is still joinable terminates the program.
void SessionSocketChannel::start(Receiver received, Ended ended) {
    reader_ = std::thread([this, received = std::move(received), ended = std::move(ended)] { readLines(received, ended); });
}

bool SessionSocketChannel::send(std::string_view line) {
    // The line and its line feed go out together from where they stand: a line can carry a whole note.
    char newline = '\n';
    iovec parts[] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    iovec* rest = parts;
    size_t count = std::size(parts);
    std::lock_guard lock(sending_);
    while (count > 0) {
        msghdr message{};
        message.msg_iov = rest;
        message.msg_iovlen = count;
        ssize_t written = sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A line cut off would garble the stream: the channel ends instead.
            shutdown(socket_.get(), SHUT_RDWR);
            return false;
        }
        auto done = static_cast<size_t>(written);
        // Skips the parts that went out whole, then moves into the one cut short. For a 10-byte
        // line, 4 bytes written leave 6 and the line feed; 10 written leave just the line feed.
        for (; count > 0 && done >= rest->iov_len; ++rest, --count) done -= rest->iov_len;
        if (count > 0) {
            rest->iov_base = static_cast<char*>(rest->iov_base) + done;
            rest->iov_len -= done;
        }
    }
    return true;
}

void SessionSocketChannel::close() { shutdown(socket_.get(), SHUT_RDWR); }

// Runs on the reader thread. The view given to the receiver points into the pending buffer and is
// valid only during that call. An unfinished line at the end of the stream is dropped.
void SessionSocketChannel::readLines(Receiver received, Ended ended) {
    std::string pending;
    char area[64 * 1024];
    for (;;) {
        ssize_t got = recv(socket_.get(), area, sizeof area, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Older bytes were already searched and hold no line feed. With "ab" pending and "c\nde"
        // arriving, the search starts at 2, delivers "abc" and keeps "de".
        size_t searchFrom = pending.size();
        pending.append(area, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t newline; (newline = pending.find('\n', searchFrom)) != std::string::npos;
             start = searchFrom = newline + 1)
            FailureBoundary::run("session", [&] { received(std::string_view(pending).substr(start, newline - start)); });
        pending.erase(0, start);
        if (pending.size() > maxLineBytes) break;
    }
    shutdown(socket_.get(), SHUT_RDWR);
    FailureBoundary::run("session", ended);
}

}  // namespace velloran
