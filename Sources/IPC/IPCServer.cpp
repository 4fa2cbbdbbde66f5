#include "IPC/IPCServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "IPC/IPCEventLoop.h"
#include "IPC/IPCSocket.h"
#include "Platform/PrivateFolder.h"

namespace velloran {

namespace {

// A file at the socket path is removed only when it is a socket that refuses connections: one that a
// server still answers on, or that we cannot probe, stays.
void removeStaleSocket(const std::filesystem::path& path) {
    UnixSocket::PathState state;
    try {
        state = UnixSocket::probe(path);
    } catch (const UnixSocket::ListenFailure&) {
        throw IPCFailure("READ_FAILED", "打不开本地连接。");
    }
    switch (state) {
        case UnixSocket::PathState::absent: return;
        case UnixSocket::PathState::served: throw IPCFailure("READ_FAILED", "已有程序在这个 socket 上服务。");
        case UnixSocket::PathState::occupied: throw IPCFailure("READ_FAILED", "socket 路径上已有别的文件，没有删除它。");
        case UnixSocket::PathState::stale: break;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::filesystem::filesystem_error("unlink", path, std::error_code(errno, std::generic_category()));
}

// The file at `path` when it is a socket; a file of any other kind, or none, gives nothing.
std::optional<struct stat> socketFileAt(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return info;
}

}  // namespace

IPCServer::IPCServer(std::filesystem::path socketURL, IPCHandler handler, Limits limits, Clock& clock)
    : socketURL_(std::move(socketURL)), handler_(std::move(handler)), limits_(limits), clock_(clock) {}

IPCServer::~IPCServer() {
    stop();
    // Whatever still runs a request is waited for here, each loop as it goes.
    std::lock_guard guard(lock_);
    stopped_.clear();
}

bool IPCServer::isRunning() const {
    std::lock_guard guard(lock_);
    return loop_ != nullptr;
}

void IPCServer::start() {
    std::string path = socketURL_.string();
    if (path.size() > UnixSocket::maxPathBytes) throw IPCFailure("INVALID_ARGUMENT", "socket 路径太长。");
    PrivateFolder::make(socketURL_.parent_path());
    removeStaleSocket(socketURL_);

    FileDescriptor listener = IPCSocket::listenOn(socketURL_);
    auto bound = socketFileAt(socketURL_);
    auto loop = std::make_unique<IPCEventLoop>(std::move(listener), handler_, limits_, clock_);
    std::lock_guard guard(lock_);
    bound_ = bound ? BoundFile{bound->st_dev, bound->st_ino} : BoundFile{};
    loop_ = std::move(loop);
}

bool IPCServer::stop() { return stop(clock_.monotonicNow() + limits_.stopWait); }

bool IPCServer::stop(Clock::TimePoint deadline) {
    std::unique_lock held(lock_);
    auto loop = std::move(loop_);
    if (!loop) return true;
    // No client finds the socket from here on; only the socket this server bound goes: what took its place
    // since (another server's socket, a file of the user's) stays.
    auto standing = socketFileAt(socketURL_);
    if (standing && standing->st_dev == bound_.device && standing->st_ino == bound_.inode) unlink(socketURL_.c_str());
    held.unlock();
    bool ended = loop->stop(deadline);
    held.lock();
    // A loop whose requests all ended has no thread left to wait for.
    if (!ended) stopped_.push_back(std::move(loop));
    return ended;
}

}  // namespace velloran
