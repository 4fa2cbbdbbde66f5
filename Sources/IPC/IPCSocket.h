#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "IPC/IPCFailure.h"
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

// A new Unix-domain stream socket listening at `path` (at most maxPathBytes long, no file there yet),
// whose file only this user may use from before the first connection. Throws IPCFailure.
FileDescriptor listenOn(const std::filesystem::path& path);

}  // namespace velloran::IPCSocket
