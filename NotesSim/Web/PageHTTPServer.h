#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velloran {

// cpp-httplib's server, made to stand other local processes. A connection's request line and headers
// are awaited together with every other connection's on one thread, so that a peer slow to send them, or
// a kept connection between its requests, holds no serving thread; a request whose head has come whole
// is then served on a thread of its own, up to a bound, so that slow bodies and open event streams keep
// no other request waiting. A head, and then a body, are each read within a time limit of their own (for
// the whole, not for each read, so that a peer sending a byte at a time is cut off too).
class PageHTTPServer : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds head{10'000};  // to read a request's line and headers
        std::chrono::milliseconds body{10'000};  // to read its body
        size_t headBytes = 64 * 1024;
        size_t bodyBytes = 8 * 1024 * 1024;  // at most this much of a body is read, whatever it declares
        size_t connections = 128;  // requests served at once; more wait for one of them to end
    };

    explicit PageHTTPServer(Limits limits);
    ~PageHTTPServer() override;
    PageHTTPServer(const PageHTTPServer&) = delete;
    PageHTTPServer& operator=(const PageHTTPServer&) = delete;

    // Ends every read and write in hand and to come at once, so that stop() does not wait for peers.
    void interrupt();
    // Makes listen_after_bind() return, on a thread that calls it, or has been started to: httplib's own
    // stop() does nothing before the listening has begun, which leaves a server stopped early listening.
    void stopListening();

    // The length of body the request declares; none when it does not say (a chunked body, or one that
    // would be read to the connection's end) or says something that is no length.
    static std::optional<size_t> declaredBody(const httplib::Request& request);

private:
    // A connection awaiting its next request: the bytes of it that have come, and until when the rest may take.
    struct Waiting {
        int socket = -1;
        std::string received;
        std::chrono::steady_clock::time_point deadline;
        bool begun = false;  // the request has begun to come: the head's time runs, no longer the keep-alive's
        size_t requestsLeft = 0;
    };

    class Heads;
    class Serving;

    // Takes a connection the library accepted in among those awaiting their heads, on its accepting thread.
    bool process_and_close_socket(socket_t socket) override;
    // Serves the request whose head has come, and hands a connection kept for another back to await it.
    void serve(Waiting connection);
    // Closes what waits and ends the threads; once only.
    void stopConnections();

    Limits limits_;
    std::mutex listening_;
    std::condition_variable listeningBegun_;
    bool listens_ = false;  // the library has begun to listen: its stop() takes effect
    int interrupted_;  // an event descriptor, readable once interrupted
    std::unique_ptr<Serving> serving_;
    std::unique_ptr<Heads> heads_;
};

}  // namespace velloran
