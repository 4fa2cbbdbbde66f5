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

// A thread for each connection, up to a bound: a connection that is slow to send its request, or an event
// stream that lasts, holds only its own thread. Threads stay for the connections to come.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(size_t most) : most_(most) {}

    void enqueue(std::function<void()> connection) override {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(connection));
            if (idle_ < waiting_.size() && threads_.size() < most_) threads_.emplace_back([this] { serve(); });
        }
        ready_.notify_one();
    }

    // Serves what is waiting, then ends every thread.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            --idle_;
            if (waiting_.empty()) return;
            auto connection = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            connection();
            lock.lock();
        }
    }

    const size_t most_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;  // only the accepting thread adds and joins them
    size_t idle_ = 0;
    bool stopping_ = false;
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
    ConnectionStream(int socket, int interrupted, SteadyClock::duration writeWait)
        : socket_(socket), interrupted_(interrupted), writeWait_(writeWait) {}

    // What is read from now on must arrive within the time, and be no longer than `bytes`.
    void expect(SteadyClock::duration within, size_t bytes) {
        deadline_ = SteadyClock::now() + within;
        budget_ = bytes;
        consumed_ = 0;
    }
    size_t consumed() const { return consumed_; }

    // Whether more arrives (or was read ahead) within the time.
    bool waitForMore(SteadyClock::duration within) const {
        return buffered_ < filled_ || wait(POLLIN, SteadyClock::now() + within);
    }

    bool is_readable() const override { return buffered_ < filled_ || wait(POLLIN, deadline_); }
    bool is_writable() const override { return wait(POLLOUT, SteadyClock::now() + writeWait_); }

    ssize_t read(char* into, size_t size) override {
        if (consumed_ >= budget_) return -1;
        if (buffered_ == filled_) {
            if (!wait(POLLIN, deadline_)) return -1;
            ssize_t got = ::recv(socket_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (got <= 0) return got;
            buffered_ = 0;
            filled_ = static_cast<size_t>(got);
        }
        size_t taken = std::min({size, filled_ - buffered_, budget_ - consumed_});
        std::copy_n(buffer_ + buffered_, taken, into);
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
    char buffer_[4096];
    size_t buffered_ = 0;  // where the next read takes from
    size_t filled_ = 0;
};

}  // namespace

PageHTTPServer::PageHTTPServer(Limits limits)
    : limits_(limits), interrupted_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (interrupted_ < 0) throw std::runtime_error("the page's server cannot be made");
    new_task_queue = [this] { return new ConnectionThreads(limits_.connections); };
}

PageHTTPServer::~PageHTTPServer() { ::close(interrupted_); }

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

bool PageHTTPServer::process_and_close_socket(socket_t socket) {
    ConnectionStream stream(socket, interrupted_,
                            std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
    bool served = false;
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        // A kept connection's next request begins within the keep-alive time.
        if (left != keep_alive_max_count_ && !stream.waitForMore(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        stream.expect(limits_.head, limits_.headBytes);
        std::optional<size_t> body;
        bool closed = false;
        served = process_request(stream, left == 1, closed, [&](httplib::Request& request) {
            body = declaredBody(request);
            stream.expect(limits_.body, std::min(body.value_or(limits_.bodyBytes), limits_.bodyBytes));
        });
        // A body left unread, as a refused request leaves it, cannot be told from a next request.
        if (!served || closed || !body || stream.consumed() != *body) break;
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

}  // namespace velloran
