#pragma once

// The application's end of the session's connection as a busy session answers it: each line it sends
// waits the session's answer time first, and is counted when the bench gives a counter.
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "Platform/Desktop/SessionChannel.h"

namespace velloran {

class SlowChannel : public SessionChannel {
public:
    SlowChannel(std::unique_ptr<SessionChannel> inner, std::chrono::microseconds delay,
                std::shared_ptr<std::atomic<int64_t>> sent = nullptr)
        : inner_(std::move(inner)), sent_(std::move(sent)), delay_(delay) {}

    void start(Receiver received, Ended ended) override { inner_->start(std::move(received), std::move(ended)); }
    bool send(std::string_view line) override {
        if (sent_) ++*sent_;
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        return inner_->send(line);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<SessionChannel> inner_;
    std::shared_ptr<std::atomic<int64_t>> sent_;
    std::chrono::microseconds delay_;
};

}  // namespace velloran
