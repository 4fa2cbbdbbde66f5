#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "NotesSim/Web/PageScene.h"
#include "Platform/MainLoop.h"
#include "Platform/Timer.h"

namespace velloran {

class PageHTTPServer;
class SessionCore;
class SessionPeer;

// What the page server grants its peers, so that none of them keeps the page from the others.
struct PageLimits {
    size_t streams = 4;                        // event streams open at once; a new one ends the oldest
    size_t bodyBytes = 8 * 1024 * 1024;        // a request's body; a longer one is refused unread
    std::chrono::milliseconds head{10'000};    // to send a request's line and headers
    std::chrono::milliseconds body{10'000};    // to send its body
};

// The page of the desktop session, served on 127.0.0.1 at a random port: the page itself, its scene as
// a stream of server-sent events, and the user's hands (protocol call lines of the control role, which
// the session core answers as it answers any control client). Every request needs the random token, a
// Host naming this loopback address and port, and no Origin but the page's own, so that neither another
// local user's browser tab, nor a site rebinding its name to 127.0.0.1, nor another site's page can drive
// the session; no request gets CORS headers, and no answer is kept by a cache or names the page's address
// (with its token) to another.
class PageServer {
public:
    // Made on the main loop's thread; serves until destroyed (there too). `port` 0 takes a free one.
    // Throws std::runtime_error when the port cannot be had.
    PageServer(SessionCore& core, MainLoop& loop, int port = 0, PageLimits limits = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The page's address, token included.
    std::string address() const;

    // Whether a request with this Host header, Origin header (none when it sent none) and token may be served.
    bool admits(const std::string& host, const std::optional<std::string>& origin, const std::string& token) const;

private:
    // What a stream sends next.
    struct StreamEvent {
        enum class Kind { scene, replaced, stopping } kind;
        std::string scene;
    };

    void route();
    // The answer line to one call line, made on the main loop; empty when the loop did not take it.
    std::string call(const std::string& line);
    // Builds the scene on the main loop and tells the streams when it differs from the last one.
    void refresh();
    // Counts a new event stream in, ending the oldest ones beyond the limit; returns its number.
    uint64_t openStream();
    void closeStream(uint64_t stream);
    // The current scene at first (no `seen`), then the next one, or the same again after a quiet while;
    // or that a newer stream replaced this one, or that the server stops.
    StreamEvent nextEvent(uint64_t stream, std::optional<uint64_t>& seen);

    SessionCore& core_;
    MainLoop& loop_;
    PageScene scene_;
    PageLimits limits_;
    std::string token_;
    int port_ = 0;
    std::unique_ptr<PageHTTPServer> http_;
    std::thread serving_;
    std::shared_ptr<SessionPeer> peer_;
    std::string reply_;  // main loop: the peer's answer to the call in hand
    std::unique_ptr<Timer> refreshing_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    uint64_t version_ = 0;
    std::deque<uint64_t> streams_;  // the event streams open, oldest first
    uint64_t lastStream_ = 0;
    bool stopping_ = false;
};

}  // namespace velloran
