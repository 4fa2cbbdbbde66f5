#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Platform/FileDescriptor.h"

struct sockaddr_un;

// Unix-domain stream sockets of this user: the application's local socket and the desktop session's.
namespace velloran::UnixSocket {

// Longest socket path, in bytes, that fits the address.
inline constexpr size_t maxPathBytes = 103;

// The address of the socket file at `path`, which must be at most maxPathBytes long.
sockaddr_un address(const std::filesystem::path& path);

// Sets the send and receive time-out; 0 means never.
void configure(int fd, double timeout);

// A new socket connected to `path`, configured with `timeout`; none on failure.
FileDescriptor connectTo(const std::filesystem::path& path, double timeout);

enum class Step { open, bind, listen };

// The step of making a listening socket that failed, with its errno.
class ListenFailure : public std::runtime_error {
public:
    ListenFailure(Step step, int error);
    Step step;
    int error;
};

// A new socket listening at `path` (at most maxPathBytes long, no file there yet), whose file only this
// user may use from before the first connection. Throws ListenFailure.
FileDescriptor listenOn(const std::filesystem::path& path);

// What stands at a socket path before a server takes it.
enum class PathState {
    absent,
    stale,     // a socket that refuses connections: its server has gone
    served,    // a socket a server answers on
    occupied,  // another kind of file, or a socket that could not be probed
};
// Throws std::filesystem::filesystem_error when the path cannot be looked at, ListenFailure (step
// open) when no socket is left to probe with.
PathState probe(const std::filesystem::path& path);

// Whether the peer of a connected socket runs as this process's user.
bool sameUser(int fd);
// The process at the other end of a connected socket: for a client, the one that listens.
std::optional<int64_t> peerProcess(int fd);

}  // namespace velloran::UnixSocket
