#pragma once

#include <memory>
#include <thread>

#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/SessionChannel.h"
#include "Platform/MainLoop.h"

namespace velloran {

// An in-process channel to a session core on the client's own main loop, for tests that run on a manual
// clock: every message is encoded and decoded as on the socket. A call is answered inside send() when
// it comes from the thread that made the channel (the test's, which serves the loop); another thread's
// call waits until the loop serves it. What the session tells the client unasked waits for the loop.
class SessionLoopback : public SessionChannel {
public:
    SessionLoopback(SessionCore& core, MainLoop& loop);
    ~SessionLoopback() override;

    void start(Receiver received, Ended ended) override;
    bool send(std::string_view line) override;
    void close() override;

private:
    SessionCore& core_;
    MainLoop& loop_;
    std::thread::id home_;
    std::shared_ptr<SessionPeer> peer_;
    Ended ended_;
};

}  // namespace velloran
