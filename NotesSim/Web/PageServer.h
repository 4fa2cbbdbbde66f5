#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "NotesSim/Web/PageScene.h"
#include "Platform/MainLoop.h"
#include "Platform/Timer.h"

namespace httplib {
class Server;
}

namespace velloran {

class SessionCore;
class SessionPeer;

// The page of the desktop session, served on 127.0.0.1 at a random port: the page itself, its scene as
// a stream of server-sent events, and the user's hands (protocol call lines of the control role, which
// the session core answers as it answers any control client). Every request needs the random token and
// a Host naming this loopback address and port, so that neither another local user's browser tab nor a
// site rebinding its name to 127.0.0.1 can drive the session; no request gets CORS headers.
class PageServer {
public:
    // Made on the main loop's thread; serves until destroyed (there too). `port` 0 takes a free one.
    // Throws std::runtime_error when the port cannot be had.
    PageServer(SessionCore& core, MainLoop& loop, int port = 0);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The page's address, token included.
    std::string address() const;

    // Whether a request with this Host header and token may be served.
    bool admits(const std::string& host, const std::string& token) const;

private:
    void route();
    // The answer line to one call line, made on the main loop; empty when the loop did not take it.
    std::string call(const std::string& line);
    // Builds the scene on the main loop and tells the streams when it differs from the last one.
    void refresh();
    // The current scene at first (no `seen`), then the next one, or the same again after a quiet
    // while; empty once stopping.
    std::string nextScene(std::optional<uint64_t>& seen);

    SessionCore& core_;
    MainLoop& loop_;
    PageScene scene_;
    std::string token_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> http_;
    std::thread serving_;
    std::shared_ptr<SessionPeer> peer_;
    std::string reply_;  // main loop: the peer's answer to the call in hand
    std::unique_ptr<Timer> refreshing_;
    std::atomic<int> streams_{0};  // event streams open

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    uint64_t version_ = 0;
    bool stopping_ = false;
};

}  // namespace velloran
