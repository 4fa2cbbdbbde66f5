/*
 * Collects requests from many connections on one thread until each has a whole line, then hands
 * the connection to ready_, or its socket and a failure to refuse_. admit() queues connections
 * from other threads in admitted_, and run() moves them into its own list, polls them and applies
 * the size and time limits. lock_ guards admitted_, count_ and ending_; the waiting list belongs
 * to the thread alone.
 */
#include "IPC/IPCReception.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace velloran {

namespace {

constexpr size_t receiveSize = 64 * 1024;
// Reads taken from one connection in a turn, so that a client that never stops sending holds no one up.
constexpr int receivesPerTurn = 16;

}  // namespace

IPCReception::IPCReception(Limits limits, Ready ready, Refuse refuse)
    : limits_(limits),
      mostWaiting_(IPCSocket::descriptorShare(limits.waiting)),
      ready_(std::move(ready)),
      refuse_(std::move(refuse)) {
    thread_ = std::thread([this] { run(); });
}

IPCReception::~IPCReception() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.wake();
    thread_.join();
}

// Returns nothing once the connection is taken; when the reception is full or ending, it gives the
// connection back to the caller.
std::optional<IPCSocket::Connection> IPCReception::admit(IPCSocket::Connection connection) {
    {
        std::lock_guard guard(lock_);
        if (ending_ || count_ >= mostWaiting_) return connection;
        // Counts queued and polled connections alike, until run() lets them go. The clock starts
        // here, so time spent in the queue counts too.
        ++count_;
        admitted_.push_back({std::move(connection), Clock::now()});
    }
    wake_.wake();
    return std::nullopt;
}

IPCFailure IPCReception::tooSlow(std::chrono::milliseconds requestTime) {
    return IPCFailure("INVALID_ARGUMENT",
                      fmt::format("请求没有在 {} 秒内送完整，连接已关闭。",
                                  std::chrono::duration<double>(requestTime).count()));
}

// A connection holding no bytes has idleTime; one with part of a request has requestTime.
IPCReception::Clock::time_point IPCReception::deadline(const Waiting& waiting) const {
    return waiting.since + (waiting.connection.empty() ? limits_.idleTime : limits_.requestTime);
}

IPCReception::Outcome IPCReception::receive(Waiting& waiting, std::optional<IPCFailure>& refusal) {
    IPCSocket::Connection& connection = waiting.connection;
    char area[receiveSize];
    // At 64 KiB a read, a turn takes at most 1 MiB from one connection; what is left makes the
    // next poll return at once.
    for (int read = 0; read < receivesPerTurn; ++read) {
        ssize_t got = recv(connection.fd(), area, sizeof area, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::waits;
        // Closed or failed: a request cut short is dropped unanswered.
        if (got <= 0) return Outcome::closed;
        // Only the first bytes restart the clock, so a client cannot extend its time by sending
        // slowly.
        if (connection.empty()) waiting.since = Clock::now();
        if (!connection.receive({area, static_cast<size_t>(got)})) {
            refusal = IPCFailure("BUSY", "Quorvel 正忙：同时收到的请求太大。请稍后再试。");
            return Outcome::refused;
        }
        // Counted on what is held, not on one read: a line trickling in a byte at a time is held to it too.
        if ((refusal = connection.overlong(limits_.lineBytes))) return Outcome::refused;
        if (connection.hasLine()) return Outcome::ready;
    }
    return Outcome::waits;
}

void IPCReception::run() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> entries;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (ending_) break;
            for (Waiting& admitted : admitted_) waiting.push_back(std::move(admitted));
            admitted_.clear();
        }
        entries.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        auto now = Clock::now();
        auto nearest = Clock::time_point::max();
        for (const Waiting& each : waiting) {
            entries.push_back(pollfd{each.connection.fd(), POLLIN, 0});
            nearest = std::min(nearest, deadline(each));
        }
        // Without a deadline poll sleeps until woken. Otherwise the time is rounded up, so that
        // 0.4 ms left waits 1 ms instead of spinning on 0, and a deadline already past gives 0.
        int timeout = -1;
        if (nearest != Clock::time_point::max())
            timeout = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count()));
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) break;
        if (entries[0].revents != 0) wake_.clear();

        // Each connection leaves the list ready, refused or closed, or stays to wait.
        std::vector<IPCSocket::Connection> ready;
        std::vector<std::pair<FileDescriptor, IPCFailure>> refused;
        size_t left = 0;
        now = Clock::now();
        std::vector<Waiting> staying;
        staying.reserve(waiting.size());
        for (size_t at = 0; at < waiting.size(); ++at) {
            Waiting& each = waiting[at];
            std::optional<IPCFailure> refusal;
            Outcome outcome = Outcome::waits;
            // Entry 0 is the wake event, hence at + 1. Reading comes before the deadline test, so
            // a request completed in this turn is still served, and the deadline is worked out
            // anew in case receive() moved since.
            if (entries[at + 1].revents != 0) outcome = receive(each, refusal);
            if (outcome == Outcome::waits && deadline(each) <= now) {
                // A client that sent nothing is closed without an answer; one that sent part of a
                // request is told why.
                if (each.connection.empty()) {
                    outcome = Outcome::closed;
                } else {
                    outcome = Outcome::refused;
                    refusal = tooSlow(limits_.requestTime);
                }
            }
            switch (outcome) {
                // continue goes on with the outer loop and skips ++left, so a connection that
                // stays keeps its place in count_.
                case Outcome::waits: staying.push_back(std::move(each)); continue;
                case Outcome::ready: ready.push_back(std::move(each.connection)); break;
                case Outcome::refused: refused.emplace_back(each.connection.releaseSocket(), *refusal); break;
                case Outcome::closed: break;
            }
            ++left;
        }
        waiting = std::move(staying);
        // Places are freed before the callbacks, which run without lock_, so a callback may call
        // admit(). They run on this thread, so a slow one holds up all receiving.
        if (left > 0) {
            std::lock_guard guard(lock_);
            count_ -= left;
        }
        for (auto& [socket, failure] : refused) refuse_(std::move(socket), failure);
        for (IPCSocket::Connection& connection : ready) ready_(std::move(connection));
    }
    // What waits is closed: none of it has a request in hand.
    std::lock_guard guard(lock_);
    // Needed when a failed poll ended the loop: admit() then gives connections back instead of
    // queueing them for a thread that has gone.
    ending_ = true;
    admitted_.clear();
    count_ = 0;
}

}  // namespace velloran
