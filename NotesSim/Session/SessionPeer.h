#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Desktop/SessionMessage.h"

namespace velloran {

// One client connected to the session core: how to reach it, and who it said it is.
class SessionPeer {
public:
    using Sender = std::function<void(std::string_view line)>;

    SessionPeer(uint64_t id, Sender sender) : id_(id), sender_(std::move(sender)) {}

    uint64_t id() const { return id_; }
    // Absent until the client has greeted the session in its protocol version.
    const std::optional<SessionHello>& hello() const { return hello_; }
    void greeted(SessionHello hello) { hello_ = std::move(hello); }

    void send(const SessionMessage& message);

private:
    uint64_t id_;
    Sender sender_;
    std::optional<SessionHello> hello_;
    // The last line sent, kept for its room: the answers to a client can carry a whole note.
    std::string line_;
};

}  // namespace velloran
