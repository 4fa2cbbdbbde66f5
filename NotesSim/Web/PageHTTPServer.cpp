#include "NotesSim/Web/PageHTTPServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velloran {

namespace {

using SteadyClock = std::chrono::steady_clock;

void closeConnection(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// Whether the bytes hold a request's whole line and headers: up to a line that is only CRLF, as the
// library reads them.
bool holdsHead(const std::string& received) { return received.find("\n\r\n") != std::string::npos; }

// The library's accepting thread hands each connection over at once, to await its request's head among
// the others.
class HandOver : public httplib::TaskQueue {
public:
    explicit HandOver(std::function<void()> stop) : stop_(std::move(stop)) {}
    void enqueue(std::function<void()> takeIn) override { takeIn(); }
    void shutdown() override { stop_(); }

private:
    std::function<void()> stop_;
};

std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// One connection's socket as httplib reads and writes it. Reads stop at the deadline and the byte budget
// of what is being read (a request's head, then its body); writes wait for the peer for a while at most.
// Every wait ends at once when the server is interrupted.
class ConnectionStream : public httplib::Stream {
public:
    // `received`: what was read of the connection before, to be read first.
    ConnectionStream(int socket, int interrupted, SteadyClock::duration writeWait, std::string received)
        : socket_(socket), interrupted_(interrupted), writeWait_(writeWait), buffer_(std::move(received)) {}

    // What is read from now on must arrive within the time, and be no longer than `bytes`.
    void expect(SteadyClock::duration within, size_t bytes) {
        deadline_ = SteadyClock::now() + within;
        budget_ = bytes;
        consumed_ = 0;
    }
    size_t consumed() const { return consumed_; }
    // What was read of the connection and not yet taken: the start of a next request.
    std::string unread() const { return buffer_.substr(buffered_); }

    bool is_readable() const override { return buffered_ < buffer_.size() || wait(POLLIN, deadline_); }
    bool is_writable() const override { return wait(POLLOUT, SteadyClock::now() + writeWait_); }

    ssize_t read(char* into, size_t size) override {
        if (consumed_ >= budget_) return -1;
        if (buffered_ == buffer_.size()) {
            if (!wait(POLLIN, deadline_)) return -1;
            buffer_.resize(readSize);
            ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            buffer_.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
            buffered_ = 0;
            if (got <= 0) return got;
        }
        size_t taken = std::min({size, buffer_.size() - buffered_, budget_ - consumed_});
        std::copy_n(buffer_.data() + buffered_, taken, into);
        buffered_ += taken;
        consumed_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* data, size_t size) override {
        auto deadline = SteadyClock::now() + writeWait_;
        for (;;) {
            if (!wait(POLLOUT, deadline)) return -1;
            ssize_t sent = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        describe(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        describe(::getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

private:
    // Whether the socket is ready for the events before the deadline; not once the server is interrupted.
    bool wait(short events, SteadyClock::time_point deadline) const {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            pollfd watched[] = {{socket_, events, 0}, {interrupted_, POLLIN, 0}};
            int ready = ::poll(watched, 2, static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max())));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || watched[1].revents != 0) return false;
            // A peer gone or failed answers the read or write that follows with its error.
            return watched[0].revents != 0;
        }
    }

    void describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (name(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        ip = addressText(address);
        port = portOf(address);
    }

    const int socket_;
    const int interrupted_;
    const SteadyClock::duration writeWait_;
    SteadyClock::time_point deadline_ = SteadyClock::now();
    size_t budget_ = 0;
    size_t consumed_ = 0;
    static constexpr size_t readSize = 4096;
    std::string buffer_;
    size_t buffered_ = 0;  // where the next read takes from
};

}  // namespace

// A thread for each request being served, up to a bound: more wait for one of them to end. Threads stay
// for the requests to come.
class PageHTTPServer::Serving {
public:
    Serving(size_t most, std::function<void(Waiting)> serve) : most_(most), serve_(std::move(serve)) {}

    // Closes the connection once the threads are stopping.
    void enqueue(Waiting connection) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                waiting_.push_back(std::move(connection));
                if (idle_ < waiting_.size() && threads_.size() < most_) threads_.emplace_back([this] { run(); });
                ready_.notify_one();
                return;
            }
        }
        closeConnection(connection.socket);
    }

    // Serves what is waiting, then ends every thread.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        ready_.notify_all();
        for (auto& thread : threads) thread.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            --idle_;
            if (waiting_.empty()) return;
            auto connection = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            serve_(std::move(connection));
            lock.lock();
        }
    }

    const size_t most_;
    const std::function<void(Waiting)> serve_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Waiting> waiting_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

// The connections whose next request's head is on its way, watched on one thread. A head that has come
// whole goes on to be served; a connection is closed when its head takes longer than its time, grows
// past its size, or its peer leaves.
class PageHTTPServer::Heads {
public:
    Heads(size_t headBytes, SteadyClock::duration head, std::function<void(Waiting)> complete)
        : headBytes_(headBytes), head_(head), complete_(std::move(complete)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) throw std::runtime_error("the page's server cannot be made");
        watching_ = std::thread([this] { watch(); });
    }
    ~Heads() {
        stop();
        ::close(wake_);
    }
    Heads(const Heads&) = delete;
    Heads& operator=(const Heads&) = delete;

    // Closes the connection once stopped.
    void add(Waiting connection) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                added_.push_back(std::move(connection));
                wake();
                return;
            }
        }
        closeConnection(connection.socket);
    }

    // Closes every connection that waits, and every one added from now on.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake();
        }
        if (watching_.joinable()) watching_.join();
    }

private:
    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    void watch() {
        std::vector<Waiting> waiting;
        std::vector<pollfd> watched;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                for (auto& each : added_) waiting.push_back(std::move(each));
                added_.clear();
            }
            auto now = SteadyClock::now();
            auto next = SteadyClock::time_point::max();
            for (size_t at = 0; at < waiting.size();) {
                auto& each = waiting[at];
                bool whole = holdsHead(each.received);
                if (whole || each.deadline <= now || each.received.size() > headBytes_) {
                    if (whole) complete_(std::move(each));
                    else closeConnection(each.socket);
                    each = std::move(waiting.back());
                    waiting.pop_back();
                    continue;
                }
                next = std::min(next, each.deadline);
                ++at;
            }
            watched.assign(1, {wake_, POLLIN, 0});
            for (const auto& each : waiting) watched.push_back({each.socket, POLLIN, 0});
            int timeout = -1;
            if (next != SteadyClock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
                timeout = static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
            }
            if (::poll(watched.data(), watched.size(), timeout) <= 0) continue;
            if (watched[0].revents != 0) {
                uint64_t woken = 0;
                [[maybe_unused]] auto read = ::read(wake_, &woken, sizeof woken);
            }
            for (size_t at = 0; at < waiting.size(); ++at)
                if (watched[at + 1].revents != 0) receive(waiting[at]);
        }
        for (auto& each : waiting) closeConnection(each.socket);
        std::lock_guard lock(mutex_);
        for (auto& each : added_) closeConnection(each.socket);
        added_.clear();
    }

    // What has come of the connection's head; a peer gone or failed is out of time.
    void receive(Waiting& connection) {
        char buffer[4096];
        ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (!connection.begun) {
                connection.begun = true;
                connection.deadline = SteadyClock::now() + head_;
            }
            connection.received.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            connection.deadline = SteadyClock::time_point::min();
        }
    }

    const size_t headBytes_;
    const SteadyClock::duration head_;
    const std::function<void(Waiting)> complete_;
    const int wake_;  // an event descriptor, readable when there is news for the watching thread
    std::mutex mutex_;
    std::vector<Waiting> added_;
    bool stopping_ = false;
    std::thread watching_;
};

PageHTTPServer::PageHTTPServer(Limits limits)
    : limits_(limits),
      interrupted_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      serving_(std::make_unique<Serving>(limits.connections, [this](Waiting connection) { serve(std::move(connection)); })),
      heads_(std::make_unique<Heads>(limits.headBytes, limits.head,
                                     [this](Waiting connection) { serving_->enqueue(std::move(connection)); })) {
    if (interrupted_ < 0) throw std::runtime_error("the page's server cannot be made");
    // The library asks for its task queue once it is running, before it first waits for a connection.
    new_task_queue = [this] {
        {
            std::lock_guard lock(listening_);
            listens_ = true;
        }
        listeningBegun_.notify_all();
        return new HandOver([this] { stopConnections(); });
    };
}

PageHTTPServer::~PageHTTPServer() {
    stopConnections();
    ::close(interrupted_);
}

std::optional<size_t> PageHTTPServer::declaredBody(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) return std::nullopt;
    if (!request.has_header("Content-Length")) {
        static const std::vector<std::string> withBody{"POST", "PUT", "PATCH", "DELETE", "PRI"};
        if (std::find(withBody.begin(), withBody.end(), request.method) != withBody.end()) return std::nullopt;
        return 0;
    }
    std::string text = request.get_header_value("Content-Length");
    size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::nullopt;
    return error == std::errc::result_out_of_range ? std::numeric_limits<size_t>::max() : length;
}

void PageHTTPServer::interrupt() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(interrupted_, &one, sizeof one);
}

void PageHTTPServer::stopListening() {
    std::unique_lock lock(listening_);
    listeningBegun_.wait(lock, [this] { return listens_; });
    lock.unlock();
    stop();
}

bool PageHTTPServer::process_and_close_socket(socket_t socket) {
    heads_->add({.socket = socket,
                 .deadline = SteadyClock::now() + limits_.head,
                 .begun = true,
                 .requestsLeft = keep_alive_max_count_});
    return true;
}

void PageHTTPServer::serve(Waiting connection) {
    ConnectionStream stream(connection.socket, interrupted_,
                            std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_),
                            std::move(connection.received));
    // The head has come whole, within its time and size.
    stream.expect(connection.deadline - SteadyClock::now(), limits_.headBytes);
    std::optional<size_t> body;
    bool closed = false;
    bool served = process_request(stream, connection.requestsLeft == 1, closed, [&](httplib::Request& request) {
        body = declaredBody(request);
        stream.expect(limits_.body, std::min(body.value_or(limits_.bodyBytes), limits_.bodyBytes));
    });
    // A body left unread, as a refused request leaves it, cannot be told from a next request.
    bool kept = served && !closed && body && stream.consumed() == *body && connection.requestsLeft > 1 &&
                svr_sock_ != INVALID_SOCKET;
    if (!kept) {
        closeConnection(connection.socket);
        return;
    }
    // A kept connection's next request begins within the keep-alive time, unless it has already begun.
    connection.received = stream.unread();
    connection.begun = !connection.received.empty();
    connection.deadline = SteadyClock::now() + (connection.begun ? std::chrono::duration_cast<SteadyClock::duration>(limits_.head)
                                                                 : std::chrono::seconds(keep_alive_timeout_sec_));
    --connection.requestsLeft;
    heads_->add(std::move(connection));
}

void PageHTTPServer::stopConnections() {
    // Requests in hand hand their connections back: the heads stop taking them first.
    heads_->stop();
    serving_->stop();
}

}  // namespace velloran
