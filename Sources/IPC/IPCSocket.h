#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Answers request lines on an accepted connection until it ends; does not close it. A line (or the
// unfinished rest of one) longer than `maxLineBytes`, or one that would take the connections together
// over what `held` allows, ends the serving with the failure to refuse the connection with, unanswered
// (IPCRefusals). A request whose client closes the connection meanwhile is told so through RequestStop.
std::optional<IPCFailure> serve(int client, const IPCHandler& handler, size_t maxLineBytes, HeldBytes& held,
                                IPCHangUps& hangUps);

// Writes the failure to an accepted connection as an answer without an id; does not close it.
void refuse(int client, const IPCFailure& failure);

// A new Unix-domain stream socket listening at `path` (at most maxPathBytes long, no file there yet),
// whose file only this user may use from before the first connection. Throws IPCFailure.
FileDescriptor listenOn(const std::filesystem::path& path);

}  // namespace velloran::IPCSocket
