#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "IPC/IPCCodec.h"
#include "IPC/IPCHangUps.h"
#include "IPC/IPCRefusals.h"
#include "IPC/IPCSocket.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// What one local client can take of the application.
struct IPCServerLimits {
    // Connections served at once, each with a thread of its own; the command line and an MCP
    // server hold one each, so this is far above real use. One more is answered that the
    // application is busy (IPCRefusals).
    size_t connections = 64;
    // Bytes of one request line, however slowly it arrives. Notes travel whole in write requests,
    // so this is far above the 100,000-byte result limit; a longer line is refused with an error.
    size_t lineBytes = 8 * 1024 * 1024;
    // Bytes of request lines that all connections together hold at once; a connection whose next bytes
    // would go over it is answered that the application is busy. Eight of the longest lines.
    size_t heldBytes = 64 * 1024 * 1024;
    // How refused connections are kept for their clients to read why.
    IPCRefusals::Limits refused;
};

// Listens on a Unix-domain socket and answers JSON-RPC request lines from processes of the same
// user: one accept thread, one thread per connection, the handler called on connection threads, one
// thread that tells a request when its client has gone (see RequestStop), and one that keeps refused
// connections until their clients have read why (IPCRefusals).
class IPCServer {
public:
    using Limits = IPCServerLimits;

    IPCServer(std::filesystem::path socketURL, IPCHandler handler, Limits limits = {});
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Creates the folder (mode 0700 for what it creates), replaces a stale socket, binds, listens and
    // starts accepting. Throws IPCFailure or std::filesystem::filesystem_error.
    void start();
    // Stops accepting, lets every open connection finish the request in hand, waits for all threads
    // and removes the socket file. Idempotent; never throws.
    void stop();

    bool isRunning() const;
    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    struct Connection {
        FileDescriptor socket;
        std::thread thread;
    };

    void acceptLoop(int listenFD);
    // Waits before accepting again after the process ran out of descriptors; false once stopped.
    bool backOff();
    void serveConnection(std::uint64_t id, int fd);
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
    FileDescriptor listener_;
    BoundFile bound_;
    bool running_ = false;
    std::thread acceptThread_;
    std::uint64_t nextConnectionID_ = 0;
    std::map<std::uint64_t, Connection> connections_;
    std::vector<std::uint64_t> finished_;
};

}  // namespace velloran
