#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "IPC/IPC.h"
#include "IPC/IPCCodec.h"
#include "Platform/Clock.h"

namespace velloran {

class IPCEventLoop;

// What one local client can take of the application. Every time bound counts time without progress, as
// between two bytes read or two bytes of an answer taken, never the time of a whole transfer: a client
// that keeps sending or reading is never cut, however long its request or answer.
struct IPCServerLimits {
    // Requests served at once, each on a serving thread of its own; a whole request waits its turn for
    // one, in the order requests came whole. A thread is never taken by a request still coming, nor by an
    // answer waiting for its client.
    size_t servingThreads = 64;
    // Of those, the requests served at once that their clients sent before reading the answer to the one
    // before. They wait behind every request that came alone on its connection: a client that sends
    // thousands at a time gets a request served in turn, as one that waits for its answers does, and holds
    // no other request up.
    size_t pipelinedThreads = 4;
    // Connections open at once (at most a quarter of the descriptors the process may open). When all are
    // taken, the one silent longest between or in the middle of its requests makes room for the newcomer.
    size_t places = 1024;
    // Without a byte for this long in the middle of a request, it is answered that it stopped and closed.
    std::chrono::milliseconds requestTime = std::chrono::seconds(5);
    // Without a byte of a next request for this long, the connection is closed unanswered.
    std::chrono::milliseconds idleTime = std::chrono::seconds(60);
    // An answer of which the client takes no byte for this long closes the connection.
    std::chrono::milliseconds sendTime = std::chrono::seconds(10);
    // Bytes of answers a connection's client has not taken that its socket cannot hold: past the hard
    // size, or past the soft size for the soft time, the connection is closed and its request in service
    // stopped. Past the soft size, its next request waits until the client has read. An answer is cut to
    // some 100 KB of notes, and a client reads it before it asks again: only one that sends requests and
    // reads nothing comes near either size.
    size_t unreadHard = 8 * 1024 * 1024;
    size_t unreadSoft = 256 * 1024;
    std::chrono::milliseconds softTime = std::chrono::seconds(5);
    // How long stop() lets requests in service end and answers go out, when not given a deadline.
    std::chrono::milliseconds stopWait = std::chrono::seconds(1);
    // Bytes of one request line, however slowly it arrives. Notes travel whole in write requests, so this
    // is far above the 100,000-byte result limit; a longer line is refused with an error.
    size_t lineBytes = IPC::requestLineLimit;
    // Bytes of request lines that all connections together hold at once; a connection whose next bytes
    // would go over it is answered that the application is busy. Eight of the longest lines.
    size_t heldBytes = 64 * 1024 * 1024;
    // How long a refused connection is kept for its client to read why: one refused as it connects may send
    // its request seconds later, and would meet a broken pipe on a connection closed at once.
    std::chrono::milliseconds linger = std::chrono::seconds(10);
};

// Listens on a Unix-domain socket and answers JSON-RPC request lines from processes of the same user. One
// event loop thread reads and writes every connection without blocking (IPCEventLoop); a request that has
// come whole is served on one of the serving threads, which hands its answer back to the loop.
class IPCServer {
public:
    using Limits = IPCServerLimits;

    // The clock times every bound; tests move it by hand.
    IPCServer(std::filesystem::path socketURL, IPCHandler handler, Limits limits = {}, Clock& clock = Clock::system());
    // Stops, then waits for every request still in hand, however long it takes.
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Creates the folder (mode 0700 for what it creates), replaces a stale socket, binds, listens and
    // starts accepting. Throws IPCFailure or std::filesystem::filesystem_error.
    void start();
    // Stops accepting, removes the socket file, closes the connections between requests, tells the
    // requests in service to stop (RequestStop) and lets the answers they and others produce go out until
    // the deadline; never blocks past it. False when some request or answer was still in hand then: the
    // connection is closed, and a request's thread ends with the server. Idempotent; never throws.
    bool stop(Clock::TimePoint deadline);
    // The same within the limits' stop wait.
    bool stop();

    bool isRunning() const;
    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    // The socket file this server bound, told by its device and inode.
    struct BoundFile {
        dev_t device = 0;
        ino_t inode = 0;
    };

    std::filesystem::path socketURL_;
    IPCHandler handler_;
    Limits limits_;
    Clock& clock_;

    mutable std::mutex lock_;
    BoundFile bound_;
    std::unique_ptr<IPCEventLoop> loop_;  // while running
    // Loops stopped with a request still in hand: each waits for its threads as the server goes.
    std::vector<std::unique_ptr<IPCEventLoop>> stopped_;
};

}  // namespace velloran
