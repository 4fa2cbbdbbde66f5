/*
 * Makes client and listening Unix-domain stream sockets, tells what stands at a socket path, and
 * reads the peer's credentials from the kernel. A server probes the path before listening, because
 * bind fails when a file is already there. Connecting reports failure as an empty descriptor,
 * while listening throws the failed step with its errno.
 */
#include "Platform/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

namespace velloran::UnixSocket {

namespace {

const char* stepName(Step step) {
    switch (step) {
        case Step::open: return "socket";
        case Step::bind: return "bind";
        case Step::listen: return "listen";
    }
    return "";
}

}  // namespace

ListenFailure::ListenFailure(Step step, int error)
    : std::runtime_error(std::string(stepName(step)) + ": " + std::strerror(error)), step(step), error(error) {}

sockaddr_un address(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed structure leaves a terminating NUL after the copied bytes. A path over
    // maxPathBytes would be cut and name another file, which is why connectTo checks the length
    // first.
    std::memcpy(address.sun_path, bytes.data(), std::min(bytes.size(), maxPathBytes));
    return address;
}

void configure(int fd, double timeout) {
    timeval value{};
    double whole = std::trunc(timeout);
    value.tv_sec = static_cast<time_t>(whole);
    // The fraction becomes microseconds: 2.5 gives 2 s and 500000 µs. Zero in both fields turns
    // the time-out off.
    value.tv_usec = static_cast<suseconds_t>((timeout - whole) * 1'000'000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

FileDescriptor connectTo(const std::filesystem::path& path, double timeout) {
    if (path.native().size() > maxPathBytes) return {};
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    // Set before connecting because the send time-out also limits how long connect waits on a full
    // queue.
    configure(fd.get(), timeout);
    sockaddr_un target = address(path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return {};
    return fd;
}

FileDescriptor listenOn(const std::filesystem::path& path) {
    FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) throw ListenFailure(Step::open, errno);
    sockaddr_un local = address(path);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw ListenFailure(Step::bind, errno);
    // Bind creates the file, but connections are refused until listen, so the mode is narrowed
    // between the two.
    chmod(path.c_str(), 0600);
    // As deep a queue as the system allows: clients connecting in a burst wait in it for the server to
    // take them, where a short one refuses them outright.
    if (listen(listener.get(), SOMAXCONN) != 0) throw ListenFailure(Step::listen, errno);
    return listener;
}

PathState probe(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link to a socket counts as occupied.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return PathState::absent;
        throw std::filesystem::filesystem_error("lstat", path, std::error_code(errno, std::generic_category()));
    }
    if (!S_ISSOCK(info.st_mode)) return PathState::occupied;
    FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) throw ListenFailure(Step::open, errno);
    sockaddr_un target = address(path);
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return PathState::served;
    // Refusal means that no socket is listening behind the file. Other errors, such as missing
    // permission, don't show that the server has gone, so the path counts as occupied.
    return errno == ECONNREFUSED ? PathState::stale : PathState::occupied;
}

bool sameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed query counts as another user.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

std::optional<int64_t> peerProcess(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel reports pid 0 for a peer that this process's PID namespace can't see, so that
    // gives no process.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) return std::nullopt;
    return peer.pid;
}

}  // namespace velloran::UnixSocket
