#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace velloran {

// The browser broke off the conversation, answered with an error, or did not answer in time.
class DevToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The browser did not answer in time.
class DevToolsTimeout : public DevToolsError {
public:
    DevToolsTimeout() : DevToolsError("browser did not answer in time") {}
};

// The remote-debugging protocol of a browser started with --remote-debugging-pipe: JSON messages,
// each ended by a NUL byte, commands written to one pipe, replies and events read from the other.
// A reply repeats its command's id; an event names a method. Every wait ends at a deadline, which the
// patience, when set, may move on.
class DevToolsPipe {
public:
    using Clock = std::chrono::steady_clock;
    using EventHandler = std::function<void(const nlohmann::json& event)>;
    // Asked when a wait reaches its deadline: a later deadline to wait on to, or none to give up.
    using Patience = std::function<std::optional<Clock::time_point>()>;

    // `commands` is the write end the browser reads, `replies` the read end it writes to.
    DevToolsPipe(FileDescriptor commands, FileDescriptor replies);

    // Called for every event read, on the caller's thread, while a call or a wait reads; it may send.
    void setEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }
    // Every wait until it is set again; none gives up at the deadline.
    void setPatience(Patience patience) { patience_ = std::move(patience); }

    // Sends a command and returns the "result" of its reply. Throws DevToolsError on an error reply, a
    // closed pipe, a message that is not JSON, or when the deadline passes first.
    nlohmann::json call(std::string_view method, const nlohmann::json& params, Clock::time_point deadline,
                        const std::string& sessionId = {});
    // Sends a command whose reply nobody waits for; the reply is dropped when it comes.
    void send(std::string_view method, const nlohmann::json& params, Clock::time_point deadline,
              const std::string& sessionId = {});
    // Reads messages until `done` holds, checked before each read. Throws DevToolsError when the
    // deadline passes first or the pipe closes.
    void waitUntil(const std::function<bool()>& done, Clock::time_point deadline);

private:
    // The deadlines below move on as the patience says.
    int64_t write(std::string_view method, const nlohmann::json& params, Clock::time_point& deadline,
                  const std::string& sessionId);
    // The next whole message, reading as much as needed.
    nlohmann::json read(Clock::time_point& deadline);
    // Waits until the command pipe can be written (`forWrite`) or a reply can be read, and takes in
    // whatever the browser has written meanwhile, so that neither side blocks on a full pipe.
    void pump(bool forWrite, Clock::time_point& deadline);
    // One read of what the browser wrote.
    void takeIn();

    FileDescriptor commands_;
    FileDescriptor replies_;
    std::string incoming_;
    bool closed_ = false;  // the browser's end of the reply pipe is closed
    int64_t nextID_ = 1;
    EventHandler onEvent_;
    Patience patience_;
};

}  // namespace velloran
