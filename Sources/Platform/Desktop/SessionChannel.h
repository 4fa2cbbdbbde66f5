#pragma once

#include <functional>
#include <string_view>

namespace velloran {

// One end of a connection to the desktop session, carrying lines: a Unix socket, or the in-process
// loopback of the tests. The connection on top speaks the protocol.
class SessionChannel {
public:
    using Receiver = std::function<void(std::string_view line)>;
    using Ended = std::function<void()>;

    virtual ~SessionChannel() = default;

    // Delivers the received lines, in order, then the end once. Lines arrive on a thread of the
    // channel's own, or (loopback) inside send().
    virtual void start(Receiver received, Ended ended) = 0;
    // One line without its line feed; false when the channel has ended.
    virtual bool send(std::string_view line) = 0;
    // Ends the channel; the end is still delivered.
    virtual void close() = 0;
};

}  // namespace velloran
