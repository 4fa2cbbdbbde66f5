#include "IPC/IPCEventLoop.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "IPC/RequestStop.h"
#include "IPC/ServingThreads.h"
#include "Platform/Log.h"
#include "Platform/UnixSocket.h"

namespace velloran {

namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
using TimePoint = Clock::TimePoint;

constexpr size_t receiveSize = 64 * 1024;
// Reads taken from one connection in a turn, so that a client that never stops sending holds no one up.
constexpr int receivesPerTurn = 16;
// After the process ran out of descriptors, accepting is tried again this much later; the client waits
// in the listening queue meanwhile.
constexpr auto starvedPause = std::chrono::milliseconds(100);

// At most `asked`, and at most a quarter of the descriptors the process may open, so that what the
// connections hold leaves the rest of the application its files.
size_t descriptorShare(size_t asked) {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return asked;
    return std::max<size_t>(1, std::min(asked, static_cast<size_t>(descriptors.rlim_cur / 4)));
}

// Whether bytes, or the end, wait to be read; whether the socket takes bytes now.
bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}
bool writable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLOUT) != 0;
}

IPCFailure stalled(std::chrono::milliseconds requestTime) {
    return IPCFailure("INVALID_ARGUMENT", fmt::format("请求发到一半停了 {} 秒，连接已关闭。",
                                                      std::chrono::duration<double>(requestTime).count()));
}
IPCFailure tooManyOpen() { return IPCFailure("BUSY", "Quorvel 正忙：同时打开的连接太多。请稍后再试。"); }
IPCFailure tooMuchHeld() { return IPCFailure("BUSY", "Quorvel 正忙：同时收到的请求太大。请稍后再试。"); }
IPCFailure tooLong() { return IPCFailure("INVALID_ARGUMENT", "请求太长。"); }

std::string refusalLine(const IPCFailure& failure) { return IPCCodec::failureData(std::nullopt, failure) + "\n"; }

}  // namespace

struct IPCEventLoop::State : private Clock::Listener {
    struct Connection {
        enum class Phase {
            between,    // waits for a request's first byte
            receiving,  // a request has begun to come
            serving,    // its request waits for a serving thread or is served
            blocked,    // a whole request waits for the client to read what was answered
            refused,    // answered why it is not served; what the client still sends is dropped
            closed,
        };

        explicit Connection(Socket socket) : socket(std::move(socket)) {}

        Socket socket;
        Phase phase = Phase::between;
        // Bytes of requests come and not yet served; the first `scanned` of them hold no newline.
        std::string input;
        size_t scanned = 0;
        // Of the bytes that all connections hold together, what the request in service holds.
        size_t servingBytes = 0;
        // The last byte read, or since when a request's first byte is awaited.
        TimePoint heard;
        // Answer bytes the client has not taken yet; `sent` of the first are taken.
        std::deque<std::string> output;
        size_t sent = 0;
        size_t unread = 0;
        bool awaitingInput = false;
        bool awaitingRoom = false;
        // The last byte of an answer taken, or since when one waits; since when more than the soft size waits.
        TimePoint taken;
        std::optional<TimePoint> overSoft;
        TimePoint lingerUntil;
        bool closeWhenWritten = false;
        std::stop_source work;
    };
    using Phase = Connection::Phase;
    using Held = std::shared_ptr<Connection>;

    State(FileDescriptor listener, IPCHandler handler, IPCServerLimits limits, Clock& clock)
        : handler(std::move(handler)),
          limits(limits),
          mostOpen(descriptorShare(limits.places)),
          clock(clock),
          acceptor(io),
          sweepTimer(io),
          pauseTimer(io),
          serving(std::make_unique<ServingThreads>(limits.servingThreads, clock)) {
        int fd = listener.release();
        try {
            acceptor.assign(asio::local::stream_protocol(), fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        clock.addListener(*this);
        asio::post(io, [this] { accept(); });
        thread = std::thread([this] { run(); });
    }

    ~State() {
        stop(clock.monotonicNow());
        // Every request still in service ends before the loop goes; the answers they posted meanwhile are
        // let go of on this thread.
        serving.reset();
        io.restart();
        io.poll();
        open.clear();
    }

    void run() {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& error) {
                Log::error("service", "本地连接的事件循环出错，继续运行：{}", error.what());
            }
        }
    }

    // Any thread: the loop sweeps again by the clock that moved.
    void clockMoved() override {
        asio::post(io, [this] { sweep(); });
        {
            std::lock_guard guard(stopLock);
        }
        stopChanged.notify_all();
    }

    // --- accepting ---

    void accept() {
        acceptor.async_accept([this](const std::error_code& error, Socket socket) { accepted(error, std::move(socket)); });
    }

    void accepted(const std::error_code& error, Socket socket) {
        if (stopping || error == asio::error::operation_aborted) return;
        if (error) {
            int code = error.value();
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
                if (!starved) Log::error("service", "本地连接暂时无法接收：描述符或内存不足，errno={}", code);
                starved = true;
                pauseTimer.expires_after(starvedPause);
                pauseTimer.async_wait([this](const std::error_code& aborted) {
                    if (!aborted && !stopping) accept();
                });
                return;
            }
            // A connection that failed on its way in is no reason to stop accepting.
            accept();
            return;
        }
        starved = false;
        accept();
        if (!UnixSocket::sameUser(socket.native_handle())) return;
        if (open.size() >= mostOpen && !makeRoom()) {
            // Every place holds a request in service: the newcomer hears why, into its empty socket.
            std::string line = refusalLine(tooManyOpen());
            ::send(socket.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return;
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        connection->heard = clock.monotonicNow();
        open.insert(connection);
        watchHangUp(connection);
        arm(deadline(*connection));
        receive(connection);
    }

    // The connection silent longest between or in the middle of its requests, or answered already, makes
    // room; false when every connection has a request in service.
    bool makeRoom() {
        Held silent;
        for (const Held& each : open) {
            if (each->phase == Phase::serving || each->phase == Phase::blocked) continue;
            if (!silent || each->heard < silent->heard) silent = each;
        }
        if (!silent) return false;
        if (silent->phase == Phase::receiving) {
            std::string line = refusalLine(tooManyOpen());
            ::send(silent->socket.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        close(silent);
        return true;
    }

    // --- reading ---

    // A client that closed its connection both ways has gone; one that only ended its sending still waits
    // for its answer.
    void watchHangUp(const Held& connection) {
        connection->socket.async_wait(Socket::wait_error, [this, connection](const std::error_code& error) {
            if (!error) close(connection);
        });
        // Events are told as they happen: a client gone before the watch began is looked for once.
        pollfd entry{connection->socket.native_handle(), 0, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR))) close(connection);
    }

    // Waits for the next bytes. Readiness is told once as bytes come (edge-triggered): whoever calls this
    // has read until the socket had nothing more.
    void awaitInput(const Held& connection) {
        if (connection->awaitingInput) return;
        connection->awaitingInput = true;
        connection->socket.async_wait(Socket::wait_read, [this, connection](const std::error_code& error) {
            connection->awaitingInput = false;
            if (!error && connection->phase != Phase::closed) receive(connection);
        });
    }

    // Reads what the client has sent, until the socket has nothing more or a request has come whole.
    void receive(const Held& connection) {
        Connection& c = *connection;
        if (c.phase == Phase::closed || c.phase == Phase::serving || c.phase == Phase::blocked) return;
        for (int turn = 0;; ++turn) {
            if (turn == receivesPerTurn) {
                // A client that never stops sending holds no one up: the others' turn first.
                asio::post(io, [this, connection] { receive(connection); });
                return;
            }
            ssize_t got = ::recv(c.socket.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // Closed or failed: a request cut short is dropped unanswered, an answer still going out goes first.
            if (got <= 0) return endOfInput(connection);
            std::string_view bytes(buffer, static_cast<size_t>(got));
            if (c.phase == Phase::refused) {
                // The end of the refused request has come: its client is done sending, and reads why.
                if (bytes.find('\n') != std::string_view::npos) return close(connection);
                continue;
            }
            c.heard = clock.monotonicNow();
            if (bytes.size() > limits.heldBytes - std::min(held, limits.heldBytes)) return refuse(connection, tooMuchHeld());
            held += bytes.size();
            c.input.append(bytes);
            if (lineEnd(c) != std::string::npos) return serveNext(connection);
            // Counted on what is held, not on one read: a line trickling in a byte at a time is held to it too.
            if (c.input.size() > limits.lineBytes) return refuse(connection, tooLong());
        }
        if (c.phase != Phase::refused) c.phase = c.input.empty() ? Phase::between : Phase::receiving;
        awaitInput(connection);
        arm(deadline(c));
    }

    void endOfInput(const Held& connection) {
        Connection& c = *connection;
        if (c.unread == 0 || c.phase == Phase::refused) return close(connection);
        held -= c.input.size();
        c.input.clear();
        c.scanned = 0;
        c.phase = Phase::between;
        c.closeWhenWritten = true;
    }

    // Where the first request line ends in the input; npos before its newline has come.
    static size_t lineEnd(Connection& c) {
        size_t end = c.input.find('\n', c.scanned);
        c.scanned = end == std::string::npos ? c.input.size() : end;
        return end;
    }

    void takeInput(Connection& c, size_t bytes) {
        c.input.erase(0, bytes);
        c.scanned = 0;
        held -= bytes;
    }

    // The next whole request of the connection goes to be served; without one, the connection reads on.
    void serveNext(const Held& connection) {
        Connection& c = *connection;
        size_t end;
        // Empty lines between requests get no answer.
        while ((end = lineEnd(c)) == 0) takeInput(c, 1);
        if (end == std::string::npos) {
            if (c.input.size() > limits.lineBytes) return refuse(connection, tooLong());
            c.phase = c.input.empty() ? Phase::between : Phase::receiving;
            arm(deadline(c));
            // What came while the request was served is read now.
            receive(connection);
            return;
        }
        if (end > limits.lineBytes) return refuse(connection, tooLong());
        if (c.unread > limits.unreadSoft) {
            c.phase = Phase::blocked;
            return;
        }
        std::string line = c.input.substr(0, end);
        // The line's bytes count until its request is answered.
        c.input.erase(0, end + 1);
        c.scanned = 0;
        c.servingBytes = end + 1;
        c.phase = Phase::serving;
        c.work = std::stop_source();
        serving->run([this, connection, line = std::move(line), stop = c.work.get_token()]() mutable {
            std::optional<std::string> answer;
            // A request whose connection closed before its turn is not worked for.
            if (!stop.stop_requested()) {
                RequestStop::Scope scope(stop);
                answer = IPCCodec::respond(line, handler) + "\n";
            }
            // The connection is let go of on the loop's thread, which alone touches its socket.
            asio::post(io, [this, connection = std::move(connection), answer = std::move(answer)]() mutable {
                served(connection, std::move(answer));
            });
        });
    }

    void served(const Held& connection, std::optional<std::string> answer) {
        Connection& c = *connection;
        held -= c.servingBytes;
        c.servingBytes = 0;
        if (c.phase == Phase::closed) return;
        if (!answer) return close(connection);
        c.phase = Phase::between;
        // The time its request took to serve is not counted against the next; stamped before the answer
        // goes, so that a client that reads it finds the connection timed from then.
        c.heard = clock.monotonicNow();
        answerWith(connection, std::move(*answer));
        if (c.phase != Phase::closed && !c.closeWhenWritten) serveNext(connection);
    }

    // --- refusing ---

    // Answers why the connection's request is not served, then keeps the connection for its client to
    // read that, dropping what it still sends, until the end of its request has come or the linger is over.
    void refuse(const Held& connection, const IPCFailure& failure) {
        Connection& c = *connection;
        held -= c.input.size();
        c.input.clear();
        c.scanned = 0;
        c.phase = Phase::refused;
        c.lingerUntil = clock.monotonicNow() + limits.linger;
        answerWith(connection, refusalLine(failure));
        if (c.phase == Phase::closed) return;
        arm(deadline(c));
        receive(connection);
    }

    // --- writing ---

    void answerWith(const Held& connection, std::string bytes) {
        Connection& c = *connection;
        if (c.unread == 0) c.taken = clock.monotonicNow();
        c.unread += bytes.size();
        c.output.push_back(std::move(bytes));
        if (!c.awaitingRoom) flush(connection);
    }

    // Hands the socket what it takes of the answers now, and waits for room for the rest.
    void flush(const Held& connection) {
        Connection& c = *connection;
        int fd = c.socket.native_handle();
        // Read before sending: a client that sees the bytes finds the connection timed from before them.
        TimePoint now = clock.monotonicNow();
        while (!c.output.empty()) {
            const std::string& front = c.output.front();
            ssize_t written = ::send(fd, front.data() + c.sent, front.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The client has gone.
            if (written <= 0) return close(connection);
            c.taken = now;
            c.sent += static_cast<size_t>(written);
            c.unread -= static_cast<size_t>(written);
            if (c.sent == front.size()) {
                c.output.pop_front();
                c.sent = 0;
            }
        }
        if (c.unread > limits.unreadHard) return close(connection);
        if (c.unread <= limits.unreadSoft) c.overSoft.reset();
        else if (!c.overSoft) c.overSoft = now;
        if (!c.output.empty()) {
            c.awaitingRoom = true;
            c.socket.async_wait(Socket::wait_write, [this, connection](const std::error_code& error) {
                connection->awaitingRoom = false;
                if (!error && connection->phase != Phase::closed) flush(connection);
            });
            arm(deadline(c));
            return;
        }
        if (c.phase == Phase::refused) {
            // The client reads the refusal, then the end of the connection.
            ::shutdown(fd, SHUT_WR);
        } else if (c.closeWhenWritten && c.phase != Phase::serving) {
            close(connection);
        } else if (c.phase == Phase::blocked) {
            serveNext(connection);
        }
    }

    // --- bounds ---

    // When the connection is next due to be looked at; max while nothing of it is timed.
    TimePoint deadline(const Connection& c) const {
        TimePoint due = TimePoint::max();
        switch (c.phase) {
            case Phase::between: due = c.heard + limits.idleTime; break;
            case Phase::receiving: due = c.heard + limits.requestTime; break;
            case Phase::refused: due = c.lingerUntil; break;
            case Phase::serving:
            case Phase::blocked:
            case Phase::closed: break;
        }
        if (c.unread > 0) due = std::min(due, c.taken + limits.sendTime);
        if (c.overSoft) due = std::min(due, *c.overSoft + limits.softTime);
        return due;
    }

    // Acts on every connection whose time is up, by the clock.
    void sweep() {
        TimePoint now = clock.monotonicNow();
        TimePoint nearest = TimePoint::max();
        std::vector<Held> due;
        for (const Held& each : open) {
            TimePoint at = deadline(*each);
            if (at <= now) due.push_back(each);
            else nearest = std::min(nearest, at);
        }
        for (const Held& connection : due) {
            expire(connection, now);
            if (connection->phase != Phase::closed) nearest = std::min(nearest, deadline(*connection));
        }
        armed.reset();
        arm(nearest);
    }

    void expire(const Held& connection, TimePoint now) {
        Connection& c = *connection;
        int fd = c.socket.native_handle();
        if (c.unread > 0 && c.taken + limits.sendTime <= now) {
            // Room the loop has not seen yet is progress all the same.
            if (!writable(fd)) return close(connection);
            c.taken = now;
        }
        if (c.overSoft && *c.overSoft + limits.softTime <= now) return close(connection);
        bool timedOut = false;
        switch (c.phase) {
            case Phase::between:
            case Phase::receiving: timedOut = c.heard + (c.phase == Phase::between ? limits.idleTime : limits.requestTime) <= now; break;
            case Phase::refused: timedOut = c.lingerUntil <= now; break;
            default: break;
        }
        if (!timedOut) return;
        if (c.phase == Phase::refused) return close(connection);
        // Bytes that came and the loop has not read yet are progress all the same.
        if (readable(fd)) {
            c.heard = now;
            return;
        }
        if (c.phase == Phase::between) return close(connection);
        refuse(connection, stalled(limits.requestTime));
    }

    // Makes the loop sweep at `due` by the clock, unless it sweeps sooner already.
    void arm(TimePoint due) {
        if (due == TimePoint::max() || ending) return;
        if (armed && *armed <= due) return;
        armed = due;
        auto wait = std::max<Clock::Duration>(due - clock.monotonicNow(), std::chrono::milliseconds(1));
        sweepTimer.expires_after(wait);
        sweepTimer.async_wait([this](const std::error_code& error) {
            if (!error) sweep();
        });
    }

    // --- closing and stopping ---

    void close(const Held& connection) {
        Connection& c = *connection;
        if (c.phase == Phase::closed) return;
        c.phase = Phase::closed;
        c.work.request_stop();
        held -= c.input.size();
        c.input.clear();
        c.output.clear();
        c.unread = 0;
        std::error_code ignored;
        c.socket.close(ignored);
        open.erase(connection);
        if (stopping && open.empty()) {
            std::lock_guard guard(stopLock);
            drained = true;
            stopChanged.notify_all();
        }
    }

    void beginStop() {
        stopping = true;
        std::error_code ignored;
        acceptor.close(ignored);
        pauseTimer.cancel();
        std::vector<Held> all(open.begin(), open.end());
        for (const Held& connection : all) {
            Connection& c = *connection;
            c.closeWhenWritten = true;
            if (c.phase == Phase::serving) c.work.request_stop();
            else if (c.phase == Phase::refused || c.output.empty()) close(connection);
        }
        std::lock_guard guard(stopLock);
        drained = open.empty();
        stopChanged.notify_all();
    }

    bool stop(TimePoint deadline) {
        if (stopped) return true;
        asio::post(io, [this] { beginStop(); });
        bool ended;
        {
            std::unique_lock held(stopLock);
            while (!drained && clock.monotonicNow() < deadline) clock.waitUntil(stopChanged, held, deadline);
            ended = drained;
        }
        ended = serving->waitIdle(deadline) && ended;
        clock.removeListener(*this);
        asio::post(io, [this] {
            std::vector<Held> all(open.begin(), open.end());
            for (const Held& connection : all) close(connection);
            sweepTimer.cancel();
            ending = true;
            io.stop();
        });
        thread.join();
        stopped = true;
        return ended;
    }

    const IPCHandler handler;
    const IPCServerLimits limits;
    const size_t mostOpen;
    Clock& clock;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(io);
    Acceptor acceptor;
    asio::steady_timer sweepTimer;
    asio::steady_timer pauseTimer;
    // On the loop's thread only:
    std::unordered_set<Held> open;
    size_t held = 0;  // bytes of requests all connections hold
    std::optional<TimePoint> armed;
    bool starved = false;
    bool stopping = false;
    bool ending = false;
    char buffer[receiveSize];

    std::mutex stopLock;
    std::condition_variable stopChanged;
    bool drained = false;
    bool stopped = false;  // on the thread that stops

    std::unique_ptr<ServingThreads> serving;
    std::thread thread;
};

IPCEventLoop::IPCEventLoop(FileDescriptor listener, IPCHandler handler, IPCServerLimits limits, Clock& clock)
    : state_(std::make_unique<State>(std::move(listener), std::move(handler), limits, clock)) {}

IPCEventLoop::~IPCEventLoop() = default;

bool IPCEventLoop::stop(Clock::TimePoint deadline) { return state_->stop(deadline); }

}  // namespace velloran
