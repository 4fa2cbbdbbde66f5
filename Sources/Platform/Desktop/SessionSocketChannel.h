#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Desktop/SessionChannel.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// A session channel over a connected Unix socket: a thread of its own reads the lines, sends are
// written whole under a lock, each with a time-out so that a peer that stops reading cannot hold the
// sender for long. Both ends of the session's socket use it.
class SessionSocketChannel : public SessionChannel {
public:
    // Pasted images travel as one line; nothing the session sends comes near this.
    static constexpr size_t maxLineBytes = 256u << 20;
    static constexpr std::chrono::seconds sendTimeout{5};

    // A channel to the socket at `path`; none when nothing answers there.
    static std::unique_ptr<SessionSocketChannel> connect(const std::filesystem::path& path);

    explicit SessionSocketChannel(FileDescriptor socket);
    // Closes the socket and waits for the reading thread, which must not be the caller.
    ~SessionSocketChannel() override;
    SessionSocketChannel(const SessionSocketChannel&) = delete;
    SessionSocketChannel& operator=(const SessionSocketChannel&) = delete;

    void start(Receiver received, Ended ended) override;
    bool send(std::string_view line) override;
    void close() override;

private:
    void readLines(Receiver received, Ended ended);

    FileDescriptor socket_;
    std::mutex sending_;
    std::thread reader_;
};

}  // namespace velloran
