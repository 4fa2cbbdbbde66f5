#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace velloran {

// cpp-httplib's server, made to stand other local processes: a request's line and headers, and then its
// body, are each read within a time limit of their own (for the whole, not for each read, so that a peer
// sending a byte at a time is cut off too), and every connection is served on a thread of its own, up to
// a bound, so that slow peers and open event streams never keep the others waiting.
class PageHTTPServer : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds head{10'000};  // to read a request's line and headers
        std::chrono::milliseconds body{10'000};  // to read its body
        size_t headBytes = 64 * 1024;
        size_t bodyBytes = 8 * 1024 * 1024;  // at most this much of a body is read, whatever it declares
        size_t connections = 128;  // served at once; more wait for one of them to end
    };

    explicit PageHTTPServer(Limits limits);
    ~PageHTTPServer() override;
    PageHTTPServer(const PageHTTPServer&) = delete;
    PageHTTPServer& operator=(const PageHTTPServer&) = delete;

    // Ends every read and write in hand and to come at once, so that stop() does not wait for peers.
    void interrupt();

    // The length of body the request declares; none when it does not say (a chunked body, or one that
    // would be read to the connection's end) or says something that is no length.
    static std::optional<size_t> declaredBody(const httplib::Request& request);

private:
    bool process_and_close_socket(socket_t socket) override;

    Limits limits_;
    int interrupted_;  // an event descriptor, readable once interrupted
};

}  // namespace velloran
