#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Desktop/SessionChannel.h"
#include "Platform/Desktop/SessionMessage.h"
#include "Platform/TaskQueue.h"

namespace velloran {

// A client's connection to the desktop session, over either channel. Calls wait for their answer at
// most their own time-out; events are handed to the main loop as later tasks, never run inside a call,
// so a caller sees the session's changes only after its call has returned. Calls may come from any
// thread; events are handled on the main loop.
class SessionConnection final : private Clock::Listener {
public:
    static constexpr Clock::Duration defaultCallTimeout = std::chrono::seconds(2);

    struct Identity {
        SessionRole role = SessionRole::app;
        std::string bundleID;
        int32_t pid = 0;
    };

    using EventHandler = std::function<void(const SessionDict& arguments)>;

    // Removes its handler when it goes (on the main loop).
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<SessionConnection> connection, uint64_t id) : connection_(std::move(connection)), id_(id) {}
        ~Subscription();
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;

    private:
        std::weak_ptr<SessionConnection> connection_;
        uint64_t id_ = 0;
    };

    // Says hello over the channel and waits at most `timeout` for the session's hello. None when none
    // comes or the session speaks another version of the protocol.
    static std::shared_ptr<SessionConnection> open(std::unique_ptr<SessionChannel> channel, TaskQueue& mainLoop,
                                                   const Identity& identity, Clock::Duration timeout = defaultCallTimeout);
    ~SessionConnection();
    SessionConnection(const SessionConnection&) = delete;
    SessionConnection& operator=(const SessionConnection&) = delete;

    // The session's own hello.
    const SessionHello& session() const { return session_; }
    // Who this connection said it is.
    const Identity& identity() const { return identity_; }
    bool isOpen() const;

    // The session's answer, or cannotComplete when none comes within `timeout` or the connection ends.
    AXResult<SessionValue> call(SessionMethod method, SessionDict arguments, Clock::Duration timeout = defaultCallTimeout);

    // Runs `handler` on the main loop for every event of that name, until the subscription goes.
    [[nodiscard]] Subscription onEvent(std::string name, EventHandler handler);

private:
    struct Private {};

public:
    SessionConnection(Private, std::unique_ptr<SessionChannel> channel, TaskQueue& mainLoop);

private:
    void received(std::string_view line);
    void ended();
    void deliver(const SessionEvent& event);
    void unsubscribe(uint64_t id);
    void clockMoved() override;

    std::unique_ptr<SessionChannel> channel_;
    TaskQueue& mainLoop_;
    std::weak_ptr<SessionConnection> self_;

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool open_ = true;
    std::optional<SessionHello> hello_;
    SessionHello session_;
    Identity identity_;
    uint64_t nextCallID_ = 1;
    std::map<uint64_t, std::optional<AXResult<SessionValue>>> pending_;

    // Main loop only.
    uint64_t nextSubscriptionID_ = 1;
    std::map<uint64_t, std::pair<std::string, EventHandler>> handlers_;
};

}  // namespace velloran
