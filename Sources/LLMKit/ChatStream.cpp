/*
 * Runs a producer on a thread of its own and hands its events to the consumer through a queue. The
 * producer calls yield() and polls cancelled(), while the consumer calls next() until it returns
 * nothing or throws. One mutex guards the queue and the end state, and one condition variable
 * reports each change to them.
 */
#include "LLMKit/ChatStream.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velloran {

class ChatStream::Channel : public ChatStream::Sink {
public:
    explicit Channel(Producer producer) {
        // Started in the body, when the members that run() uses are already initialised.
        thread_ = std::thread([this, producer = std::move(producer)] { run(producer); });
    }

    ~Channel() override {
        // Joining comes before the members go, and it blocks until the producer returns, so a
        // producer has to notice cancelled() in good time.
        cancel();
        thread_.join();
    }

    void yield(ChatEvent event) override {
        // The queue has no bound: a slow consumer does not hold the producer back.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    bool cancelled() const override { return cancelled_; }

    void cancel() {
        std::lock_guard lock(mutex_);
        // Set under the lock so that next() cannot miss the wake-up between its check and its
        // wait; atomic because cancelled() reads it without the lock.
        cancelled_ = true;
        changed_.notify_all();
    }

    std::optional<ChatEvent> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || !events_.empty() || ended_; });
        // Cancelling wins over events still queued. A failure, by contrast, is thrown only after
        // the queue is drained.
        if (cancelled_) throw ChatCancelled();
        if (!events_.empty()) {
            ChatEvent event = std::move(events_.front());
            events_.pop_front();
            return event;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    void run(const Producer& producer) {
        std::exception_ptr error;
        try {
            producer(*this);
        } catch (...) {
            // Whatever a producer throws after a cancel is taken as a result of it.
            error = cancelled_ ? std::make_exception_ptr(ChatCancelled()) : std::current_exception();
        }
        std::lock_guard lock(mutex_);
        error_ = error;
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChatEvent> events_;
    std::atomic<bool> cancelled_ = false;
    bool ended_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

ChatStream::ChatStream(Producer producer) : channel_(std::make_unique<Channel>(std::move(producer))) {}
ChatStream::ChatStream(ChatStream&&) noexcept = default;
ChatStream& ChatStream::operator=(ChatStream&&) noexcept = default;
ChatStream::~ChatStream() = default;

std::optional<ChatEvent> ChatStream::next() {
    // A moved-from stream has no channel and reads as ended.
    if (!channel_) return std::nullopt;
    return channel_->next();
}

void ChatStream::cancel() {
    if (channel_) channel_->cancel();
}

}  // namespace velloran
