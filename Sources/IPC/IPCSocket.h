#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "IPC/IPCCodec.h"
#include "IPC/IPCHangUps.h"
#include "Platform/FileDescriptor.h"
#include "Platform/UnixSocket.h"

// Socket routines that the server and the client share.
namespace velloran::IPCSocket {

// Writes every byte or throws IPCFailure::connectionLost(). A peer that has gone raises no signal.
void writeAll(int fd, std::string_view bytes);

// One answer line without its newline; bytes after the newline are dropped. Throws
// IPCFailure::connectionLost() when the peer closes first, a READ_FAILED time-out failure otherwise.
std::string readLine(int fd);

// Whether bytes, an end or an error wait to be read within `seconds`; false when the time ran out.
bool waitReadable(int fd, double seconds);

// Bytes of request lines that all connections together may hold at once, while they arrive and while
// they are served. Safe to share between connection threads.
class HeldBytes {
public:
    explicit HeldBytes(size_t limit) : limit_(limit) {}
    // False, taking nothing, when the bytes would go over the limit.
    bool take(size_t bytes);
    void give(size_t bytes);

private:
    const size_t limit_;
    std::atomic<size_t> held_{0};
};

// An accepted connection as it passes between the server's threads: its socket and the bytes of its
// requests that have come and are not served yet, which it holds of a HeldBytes until they are served or
// it goes.
class Connection {
public:
    Connection(FileDescriptor socket, HeldBytes& held) : socket_(std::move(socket)), held_(&held) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    int fd() const { return socket_.get(); }
    // The socket, for a refusal; the connection keeps nothing of it.
    FileDescriptor releaseSocket() { return std::move(socket_); }
    // Bytes read; false, taking nothing, when the connections together would hold more than allowed.
    bool receive(std::string_view bytes);
    bool hasLine() const { return pending_.find('\n', start_) != std::string::npos; }
    bool empty() const { return pending_.size() == start_; }
    // The first request line or, before its newline has come, what has come of it: longer than
    // `maxLineBytes`, it is refused with "请求太长。".
    std::optional<IPCFailure> overlong(size_t maxLineBytes) const;
    // The first whole line without its newline; none before a newline has come.
    std::optional<std::string> firstLine() const;
    // Takes out the first whole line, giving its bytes back: they count until its request is answered.
    void dropFirstLine();

private:
    void giveBack();

    FileDescriptor socket_;
    HeldBytes* held_;
    std::string pending_;
    size_t start_ = 0;  // of pending_, the bytes already taken out
};

// Answers the whole request lines the connection holds, one after another, each answer written before
// the next line is read; what follows the last newline stays. A line longer than `maxLineBytes` ends it
// with the failure to refuse the connection with, unanswered (IPCRefusals). A request whose client closes
// the connection meanwhile is told so through RequestStop.
std::optional<IPCFailure> serveLines(Connection& connection, const IPCHandler& handler, size_t maxLineBytes,
                                     IPCHangUps& hangUps);

// At most `asked`, and at most a quarter of the descriptors the process may open, so that what one kind
// of waiting connection holds leaves the rest of the application its files.
size_t descriptorShare(size_t asked);

// Writes the failure to an accepted connection as an answer without an id; does not close it.
void refuse(int client, const IPCFailure& failure);

// A new Unix-domain stream socket listening at `path` (at most maxPathBytes long, no file there yet),
// whose file only this user may use from before the first connection. Throws IPCFailure.
FileDescriptor listenOn(const std::filesystem::path& path);

}  // namespace velloran::IPCSocket
