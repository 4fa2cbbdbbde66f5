#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/FileDescriptor.h"

namespace velloran::test {

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the client tests. Every connection carries
// one request; the handler writes the reply by hand, so that tests control status lines, chunking,
// pauses and dropped connections byte by byte.
class TestHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;

        std::string header(const std::string& lowerName) const;
        bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    };

    class Exchange {
    public:
        Exchange(int socket, Request request) : socket_(socket), request(std::move(request)) {}

        void send(std::string_view bytes);
        // A complete reply with a Content-Length body.
        void reply(int status, std::string_view body, std::string_view contentType = "application/json");
        // The head of an event stream sent in chunked transfer encoding; then chunk() and end().
        void startEvents(int status = 200);
        void chunk(std::string_view data);
        void end();
        // True when the client closed the connection within a generous bound.
        bool clientClosed();

    private:
        int socket_;

    public:
        const Request request;
    };

    using Handler = std::function<void(Exchange& exchange)>;

    explicit TestHTTPServer(Handler handler);
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    std::string url(std::string_view path = "") const;
    std::vector<Request> requests() const;

private:
    void acceptLoop();
    void serve(int socket);

    Handler handler_;
    FileDescriptor listener_;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<FileDescriptor> sockets_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace velloran::test
