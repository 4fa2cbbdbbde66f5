/*
 * Serves scripted HTTP replies to client tests over real loopback sockets. One thread accepts
 * connections and starts a further thread for each, which reads a single request, records it and
 * hands an Exchange to the test's handler. Handlers therefore run off the test's thread and may
 * overlap. The recorded requests, the open sockets and the connection threads are shared under one
 * mutex, and the sockets stay open until the destructor shuts them down and joins the threads.
 */
#include "Tests/Support/TestHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "Platform/Unicode.h"

namespace velloran::test {

namespace {

constexpr auto generousBound = std::chrono::seconds(20);

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// An unlisted status still gets a phrase, so the status line keeps its three parts.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Reads one request; false when the connection ends first.
bool readRequest(int socket, TestHTTPServer::Request& request) {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    // The whole buffer is searched after every read, so a blank line split between two reads is
    // still found.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    // The head is a view into `data`, which must not change until the headers are parsed.
    std::string_view head(data.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t space = requestLine.find(' ');
    request.method = std::string(requestLine.substr(0, space));
    // The target lies between the first and the last space: in "GET /a?b HTTP/1.1" these are at 3
    // and 8, which gives the 4 characters "/a?b".
    request.target = std::string(requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1));
    // The head excludes its final CRLF, so the last header line finds no line end and stops the
    // loop. A request without headers skips the loop.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers[Unicode::asciiLowercased(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    size_t length = request.hasHeader("content-length") ? std::stoul(request.header("content-length")) : 0;
    // The reads above may have taken part of the body already; only the rest, up to
    // Content-Length, is still awaited.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// The lookup is exact and the stored names are lower-cased, so a name with capitals is never
// found.
std::string TestHTTPServer::Request::header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? "" : found->second;
}

// Loops because the kernel may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process.
void TestHTTPServer::Exchange::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away; the test looks at what it received
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TestHTTPServer::Exchange::reply(int status, std::string_view body, std::string_view contentType) {
    send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + std::string(contentType) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    send(body);
}

void TestHTTPServer::Exchange::startEvents(int status) {
    send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n"
         "Connection: close\r\n\r\n");
}

// The size goes first in hexadecimal: 26 bytes are announced as "1a". Empty data would write the
// same bytes as end() and so finish the stream.
void TestHTTPServer::Exchange::chunk(std::string_view data) {
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    send(std::string(size) + std::string(data) + "\r\n");
}

void TestHTTPServer::Exchange::end() { send("0\r\n\r\n"); }

// Discards whatever the client still sends and waits for end of stream or an error. Polling in
// slices of 100 ms lets the deadline be checked while the client is quiet.
bool TestHTTPServer::Exchange::clientClosed() {
    auto deadline = std::chrono::steady_clock::now() + generousBound;
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{socket_, POLLIN, 0};
        if (poll(&descriptor, 1, 100) > 0) {
            ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }
    return false;
}

TestHTTPServer::TestHTTPServer(Handler handler)
    : handler_(std::move(handler)), listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reports for url().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int fd = listener_.get();
    if (!listener_ || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port are ready, since the thread uses this object at
    // once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer() {
    // Set before the shutdown, so that when accept() fails the loop sees the flag and returns
    // instead of trying again.
    stopping_ = true;
    shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Wakes connection threads blocked in a read, in readRequest() or in clientClosed(), so
        // the joins below can finish.
        for (const auto& socket : sockets_) shutdown(socket.get(), SHUT_RDWR);
    }
    // Done without the lock: the acceptor, the only thread that adds connections, has ended, and a
    // connection thread may still need the mutex to record its request.
    for (auto& connection : connections_) connection.join();
}

std::string TestHTTPServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<TestHTTPServer::Request> TestHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHTTPServer::acceptLoop() {
    while (!stopping_) {
        FileDescriptor socket(accept(listener_.get(), nullptr, nullptr));
        if (!socket) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        // The number is taken before the descriptor moves into sockets_, which keeps ownership;
        // the thread only borrows it.
        int fd = socket.get();
        sockets_.push_back(std::move(socket));
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHTTPServer::serve(int socket) {
    Request request;
    if (!readRequest(socket, request)) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test that has received a reply already finds its
        // request in requests().
        requests_.push_back(request);
    }
    Exchange exchange(socket, std::move(request));
    handler_(exchange);
    // Ends the reply for the client even though the descriptor itself stays open in sockets_.
    shutdown(socket, SHUT_WR);
}

}  // namespace velloran::test
