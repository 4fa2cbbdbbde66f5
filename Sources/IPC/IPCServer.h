#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IPC/IPC.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCHangUps.h"
#include "IPC/IPCReception.h"
#include "IPC/IPCRefusals.h"
#include "IPC/IPCSocket.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// What one local client can take of the application.
struct IPCServerLimits {
    // Requests served at once, each on a thread of its own; the command line and an MCP server send one
    // at a time each, so this is far above real use. A request past it is answered that the application
    // is busy (IPCRefusals).
    size_t connections = 64;
    // Connections awaiting their next request, together on one thread (IPCReception), and how long a
    // request may take to come whole and a connection may stay idle. One past them is answered that the
    // application is busy as it connects.
    size_t waiting = 1024;
    std::chrono::milliseconds requestTime = std::chrono::seconds(5);
    std::chrono::milliseconds idleTime = std::chrono::seconds(60);
    // How long stop() waits for the requests in hand: a quit does not wait on a request stuck in a call
    // that blocks.
    std::chrono::milliseconds stopWait = std::chrono::seconds(1);
    // Bytes of one request line, however slowly it arrives; a longer line is refused with an error.
    size_t lineBytes = IPC::requestLineLimit;
    // Bytes of request lines that all connections together hold at once; a connection whose next bytes
    // would go over it is answered that the application is busy. Eight of the longest lines.
    size_t heldBytes = 64 * 1024 * 1024;
    // How refused connections are kept for their clients to read why.
    IPCRefusals::Limits refused;
};

// Listens on a Unix-domain socket and answers JSON-RPC request lines from processes of the same
// user: one accept thread; one thread that reads every connection between its requests until one has
// come whole (IPCReception); one thread per request in service, the handler called on it; one thread that
// tells a request when its client has gone (see RequestStop), and one that keeps refused connections until
// their clients have read why (IPCRefusals).
class IPCServer {
public:
    using Limits = IPCServerLimits;

    IPCServer(std::filesystem::path socketURL, IPCHandler handler, Limits limits = {});
    // Stops, then waits for every request still in hand, however long it takes.
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Creates the folder (mode 0700 for what it creates), replaces a stale socket, binds, listens and
    // starts accepting. Throws IPCFailure or std::filesystem::filesystem_error.
    void start();
    // Stops accepting, removes the socket file, closes the connections between requests and lets those
    // in service finish the request in hand, waiting for them as long as the limits' stop wait. False when
    // some still run then: their threads end with the server object. Idempotent; never throws.
    bool stop();

    bool isRunning() const;
    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    void acceptLoop(int listenFD);
    // Waits before accepting again after the process ran out of descriptors; false once stopped.
    bool backOff();
    // A connection whose request has come whole: served on a thread of its own, or answered that the
    // application is busy when as many are served already.
    void dispatch(IPCSocket::Connection connection);
    void serveConnection(std::uint64_t id, IPCSocket::Connection connection);
    // Joins the threads of the requests that have been served, letting go of the lock meanwhile: what the
    // caller read under it before may have changed.
    void joinFinished(std::unique_lock<std::mutex>& held);

    // The socket file this server bound, told by its device and inode.
    struct BoundFile {
        dev_t device = 0;
        ino_t inode = 0;
    };

    std::filesystem::path socketURL_;
    IPCHandler handler_;
    Limits limits_;
    IPCSocket::HeldBytes held_{limits_.heldBytes};
    IPCHangUps hangUps_;
    IPCRefusals refusals_{limits_.refused};

    mutable std::mutex lock_;
    std::condition_variable stopping_;
    // Told when a request's thread is done with the server.
    std::condition_variable served_;
    FileDescriptor listener_;
    BoundFile bound_;
    bool running_ = false;
    std::thread acceptThread_;
    std::unique_ptr<IPCReception> reception_;
    std::uint64_t nextConnectionID_ = 0;
    std::map<std::uint64_t, std::thread> connections_;
    std::vector<std::uint64_t> finished_;
};

}  // namespace velloran
