/*
 * Exchanges JSON messages with a browser over two non-blocking pipes, each message ended by a zero
 * byte. write numbers and sends a command, read takes one message from the buffer, and both wait
 * in pump, the only place that polls. Events that arrive meanwhile go to onEvent_. Failures and
 * expired deadlines are thrown as exceptions.
 */
#include "Platform/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velloran {

namespace {

// Far above the largest message a card needs (a full-page screenshot of 1080 × 1440 pixels is a few
// megabytes of base64); a browser that sends more is not trusted further.
constexpr size_t maxMessageBytes = 64u * 1024 * 1024;

// A full or empty pipe must report EAGAIN rather than block, or the deadlines kept by pump would
// have no effect. The flags already set are preserved.
void makeNonBlocking(const FileDescriptor& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw DevToolsError(std::string("browser pipe cannot be set up: ") + std::strerror(errno));
}

// Rounds up so that 0.4 ms left waits 1 ms instead of polling with 0 in a tight loop. A passed
// deadline gives 0, and 90 seconds gives 60000.
int millisecondsUntil(DevToolsPipe::Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - DevToolsPipe::Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

}  // namespace

DevToolsPipe::DevToolsPipe(FileDescriptor commands, FileDescriptor replies)
    : commands_(std::move(commands)), replies_(std::move(replies)) {
    makeNonBlocking(commands_);
    makeNonBlocking(replies_);
}

// Sends the command, then reads until the reply with its number comes. The deadline is one local
// copy shared by write and read, so an extension granted while writing also holds for the reading.
nlohmann::json DevToolsPipe::call(std::string_view method, const nlohmann::json& params,
                                  Clock::time_point deadline, const std::string& sessionId) {
    int64_t id = write(method, params, deadline, sessionId);
    for (;;) {
        auto message = read(deadline);
        auto found = message.find("id");
        if (found == message.end()) {
            if (onEvent_) onEvent_(message);
            continue;
        }
        if (!found->is_number_integer() || found->get<int64_t>() != id) continue;  // a reply to a send
        if (auto error = message.find("error"); error != message.end())
            throw DevToolsError(std::string(method) + " failed: " + error->dump());
        auto result = message.find("result");
        return result != message.end() ? *result : nlohmann::json::object();
    }
}

void DevToolsPipe::send(std::string_view method, const nlohmann::json& params, Clock::time_point deadline,
                        const std::string& sessionId) {
    write(method, params, deadline, sessionId);
}

// Checks the condition before each read, so it returns without waiting when already met. Replies
// met on the way are dropped; only events reach the handler that can change the outcome.
void DevToolsPipe::waitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
        auto message = read(deadline);
        if (!message.contains("id") && onEvent_) onEvent_(message);
    }
}

int64_t DevToolsPipe::write(std::string_view method, const nlohmann::json& params, Clock::time_point& deadline,
                            const std::string& sessionId) {
    int64_t id = nextID_++;
    nlohmann::json message{{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    // Invalid UTF-8 is replaced, since the default handler would throw. The dump escapes a zero
    // character inside text, so the zero byte added next is the only one.
    std::string bytes = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes.push_back('\0');
    std::string_view left = bytes;
    while (!left.empty()) {
        ssize_t written = writeSome(commands_.get(), left);
        if (written > 0) {
            left.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits for room but takes in replies too: a browser blocked on a full reply pipe
            // might otherwise never get to reading this command.
            pump(true, deadline);
        } else {
            throw DevToolsError(std::string("browser stopped reading: ") + std::strerror(errno));
        }
    }
    return id;
}

// Returns one message and leaves any bytes after it for the next call. Buffered messages are still
// delivered after the pipe has ended, because the buffer is searched before closed_ is checked.
nlohmann::json DevToolsPipe::read(Clock::time_point& deadline) {
    size_t searched = 0;
    for (;;) {
        if (auto end = incoming_.find('\0', searched); end != std::string::npos) {
            auto message = nlohmann::json::parse(incoming_.data(), incoming_.data() + end, nullptr, false);
            incoming_.erase(0, end + 1);
            if (!message.is_object()) throw DevToolsError("browser sent a message that is not a JSON object");
            return message;
        }
        if (closed_) throw DevToolsError("browser closed its pipe");
        // Bytes already searched hold no terminator, so a long message arriving in pieces is not
        // scanned from the start each time.
        searched = incoming_.size();
        pump(false, deadline);
    }
}

// Waits until a pipe is ready and takes in at most one chunk of replies. At the deadline patience_
// may name a later one, which is written back to the caller; without it the wait ends in
// DevToolsTimeout.
void DevToolsPipe::pump(bool forWrite, Clock::time_point& deadline) {
    // Once the reply pipe has ended, poll would report it at once on every round.
    pollfd fds[2] = {{closed_ ? -1 : replies_.get(), POLLIN, 0}, {commands_.get(), POLLOUT, 0}};
    for (;;) {
        int ready = ::poll(fds, forWrite ? 2 : 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw DevToolsError(std::string("browser pipe cannot be watched: ") + std::strerror(errno));
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                auto later = patience_ ? patience_() : std::nullopt;
                if (!later) throw DevToolsTimeout();
                deadline = *later;
            }
            continue;  // poll's wait is capped; the deadline lies further on
        }
        break;
    }
    // Any event counts, not just POLLIN: a hang-up has to reach the read in takeIn, which notices
    // the end of the pipe.
    if (fds[0].revents != 0) takeIn();
    if (forWrite && (fds[1].revents & (POLLERR | POLLHUP)) != 0) throw DevToolsError("browser stopped reading");
}

// Reads once, up to 64 KiB. The size limit applies to everything buffered, which may be several
// messages. End of file only sets closed_, so read can first hand out what is complete.
void DevToolsPipe::takeIn() {
    char buffer[65536];
    ssize_t got;
    do {
        got = ::read(replies_.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        incoming_.append(buffer, static_cast<size_t>(got));
        if (incoming_.size() > maxMessageBytes) throw DevToolsError("browser sent a message that is too long");
    } else if (got == 0) {
        closed_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw DevToolsError(std::string("browser pipe cannot be read: ") + std::strerror(errno));
    }
}

}  // namespace velloran
