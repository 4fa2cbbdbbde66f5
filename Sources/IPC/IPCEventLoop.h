#pragma once

#include <memory>

#include "IPC/IPCCodec.h"
#include "IPC/IPCServer.h"
#include "Platform/Clock.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// The server's connections on one event loop (Asio, on a thread of its own): it accepts, reads each
// connection until a request has come whole, hands it to a serving thread (ServingThreads), writes the
// answer back as the client takes it, and enforces the server's limits by the clock, counting time
// without progress. Nothing on the loop's thread waits for a client or for a request; a serving thread
// never waits for a client to read. Each connection's request in service is told to stop (RequestStop)
// once its client has gone, its connection was closed for a bound, or the server stops.
class IPCEventLoop {
public:
    // Starts accepting on the listening socket.
    IPCEventLoop(FileDescriptor listener, IPCHandler handler, IPCServerLimits limits, Clock& clock);
    // Stops at once unless stopped, then waits for every request in service, however long it takes.
    ~IPCEventLoop();
    IPCEventLoop(const IPCEventLoop&) = delete;
    IPCEventLoop& operator=(const IPCEventLoop&) = delete;

    // As IPCServer::stop() says; the socket file is the server's. Once only.
    bool stop(Clock::TimePoint deadline);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velloran
