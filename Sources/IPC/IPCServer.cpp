#include "IPC/IPCServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "IPC/IPCSocket.h"
#include "Platform/Log.h"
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

IPCServer::IPCServer(std::filesystem::path socketURL, IPCHandler handler, Limits limits)
    : socketURL_(std::move(socketURL)), handler_(std::move(handler)), limits_(limits) {}

IPCServer::~IPCServer() {
    stop();
    std::unique_lock held(lock_);
    served_.wait(held, [this] { return finished_.size() == connections_.size(); });
    joinFinished(held);
}

bool IPCServer::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

void IPCServer::start() {
    std::string path = socketURL_.string();
    if (path.size() > UnixSocket::maxPathBytes) throw IPCFailure("INVALID_ARGUMENT", "socket 路径太长。");
    PrivateFolder::make(socketURL_.parent_path());
    removeStaleSocket(socketURL_);

    FileDescriptor listener = IPCSocket::listenOn(socketURL_);
    auto bound = socketFileAt(socketURL_);
    auto reception = std::make_unique<IPCReception>(
        IPCReception::Limits{.waiting = limits_.waiting,
                             .requestTime = limits_.requestTime,
                             .idleTime = limits_.idleTime,
                             .lineBytes = limits_.lineBytes},
        [this](IPCSocket::Connection connection) { dispatch(std::move(connection)); },
        [this](FileDescriptor socket, const IPCFailure& failure) { refusals_.refuse(std::move(socket), failure); });
    std::lock_guard guard(lock_);
    int fd = listener.get();
    listener_ = std::move(listener);
    bound_ = bound ? BoundFile{bound->st_dev, bound->st_ino} : BoundFile{};
    reception_ = std::move(reception);
    running_ = true;
    acceptThread_ = std::thread([this, fd] { acceptLoop(fd); });
}

bool IPCServer::stop() {
    std::unique_lock held(lock_);
    bool wasRunning = std::exchange(running_, false);
    FileDescriptor listener = std::move(listener_);
    auto reception = std::move(reception_);
    if (wasRunning) {
        // Closing alone does not wake a thread blocked in accept() on Linux; shutting down does.
        shutdown(listener.get(), SHUT_RDWR);
        stopping_.notify_all();
        held.unlock();
        acceptThread_.join();
        listener.reset();
        // Only the socket this server bound goes: what took its place since (another server's socket, a
        // file of the user's) stays.
        auto standing = socketFileAt(socketURL_);
        if (standing && standing->st_dev == bound_.device && standing->st_ino == bound_.inode)
            unlink(socketURL_.c_str());
        // The connections between requests close; one whose request came meanwhile is closed unserved.
        reception.reset();
        held.lock();
    }
    // A request in hand ends at its own pace; the quit does not wait past the bound for one stuck in a call.
    bool ended = served_.wait_for(held, limits_.stopWait, [this] { return finished_.size() == connections_.size(); });
    joinFinished(held);
    return ended;
}

void IPCServer::acceptLoop(int listenFD) {
    bool starved = false;
    for (;;) {
        FileDescriptor client(accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The waiting client stays queued; it is taken once descriptors are free again.
                if (!starved) Log::error("service", "本地连接暂时无法接收：描述符或内存不足，errno={}", error);
                starved = true;
                if (!backOff()) return;
                continue;
            }
            // EINVAL once stop() has shut the socket down; a connection that failed on its way in
            // (ECONNABORTED, EINTR and the like) is no reason to stop accepting.
            if (error == EINVAL || error == EBADF || error == ENOTSOCK || !isRunning()) return;
            continue;
        }
        starved = false;
        if (!UnixSocket::sameUser(client.get())) continue;
        // An answer its client does not take is given up after this long.
        UnixSocket::configure(client.get(), std::chrono::duration<double>(limits_.idleTime).count());
        std::optional<IPCSocket::Connection> refused;
        {
            std::unique_lock held(lock_);
            joinFinished(held);
            // Joining let go of the lock: the server may have stopped meanwhile, its reception gone.
            if (!running_) return;
            refused = reception_->admit(IPCSocket::Connection(std::move(client), held_));
        }
        if (refused) refusals_.refuse(refused->releaseSocket(), IPCFailure("BUSY", "Quorvel 正忙：同时打开的连接太多。请稍后再试。"));
    }
}

bool IPCServer::backOff() {
    std::unique_lock held(lock_);
    stopping_.wait_for(held, std::chrono::milliseconds(100), [this] { return !running_; });
    return running_;
}

void IPCServer::dispatch(IPCSocket::Connection connection) {
    {
        std::unique_lock held(lock_);
        joinFinished(held);
        // Joining let go of the lock: the server may have stopped meanwhile, and serves nothing more.
        if (!running_) return;
        if (connections_.size() < limits_.connections) {
            std::uint64_t id = nextConnectionID_++;
            connections_[id] = std::thread(
                [this, id, connection = std::move(connection)]() mutable { serveConnection(id, std::move(connection)); });
            return;
        }
    }
    refusals_.refuse(connection.releaseSocket(), IPCFailure("BUSY", "Quorvel 正忙：同时处理的请求太多。请稍后再试。"));
}

void IPCServer::serveConnection(std::uint64_t id, IPCSocket::Connection connection) {
    auto refusal = IPCSocket::serveLines(connection, handler_, limits_.lineBytes, hangUps_);
    std::optional<IPCSocket::Connection> left;
    {
        std::lock_guard guard(lock_);
        // Back to await its next request, unless the server has stopped meanwhile: then it closes.
        if (refusal)
            left = std::move(connection);
        else if (running_ && reception_)
            left = reception_->admit(std::move(connection));
    }
    if (refusal) {
        refusals_.refuse(left->releaseSocket(), *refusal);
    } else if (left) {
        refusals_.refuse(left->releaseSocket(), IPCFailure("BUSY", "Quorvel 正忙：同时打开的连接太多。请稍后再试。"));
    }
    left.reset();
    std::lock_guard guard(lock_);
    finished_.push_back(id);
    served_.notify_all();
}

void IPCServer::joinFinished(std::unique_lock<std::mutex>& held) {
    std::vector<std::thread> done;
    for (std::uint64_t id : finished_) {
        if (auto found = connections_.find(id); found != connections_.end()) {
            done.push_back(std::move(found->second));
            connections_.erase(found);
        }
    }
    finished_.clear();
    held.unlock();
    for (auto& thread : done) thread.join();
    held.lock();
}

}  // namespace velloran
