#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velloran {

// The events of one piece of work, pulled by the consumer. The producer starts on its own thread as
// soon as the stream is made and never waits for the consumer (events are buffered without limit).
// Cancelling, or dropping the stream, tells the producer to stop and waits for it to end; a cancelled
// stream ends with `Cancelled`.
template <typename Event, typename Cancelled>
class EventStream {
public:
    // What the producer writes to.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void yield(Event event) = 0;
        virtual bool cancelled() const = 0;
        // Run at cancellation, so that a producer waiting on other work can stop it: replaces the
        // earlier hook, runs at once when the stream is already cancelled; an empty one removes it.
        virtual void onCancel(std::function<void()> hook) = 0;
    };
    // Returns at the normal end of the stream, throws the error that ends it.
    using Producer = std::function<void(Sink& sink)>;

    explicit EventStream(Producer producer) : channel_(std::make_unique<Channel>(std::move(producer))) {}

    // The next event, waiting for it; none after the normal end. Throws the error that ended the
    // stream once the events before it are taken, and `Cancelled` after cancel().
    std::optional<Event> next() {
        if (!channel_) return std::nullopt;
        return channel_->next();
    }
    void cancel() {
        if (channel_) channel_->cancel();
    }

private:
    class Channel : public Sink {
    public:
        explicit Channel(Producer producer) {
            thread_ = std::thread([this, producer = std::move(producer)] { run(producer); });
        }
        ~Channel() override {
            cancel();
            thread_.join();
        }

        void yield(Event event) override {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            changed_.notify_all();
        }
        bool cancelled() const override { return cancelled_; }
        void onCancel(std::function<void()> hook) override {
            std::lock_guard lock(mutex_);
            hook_ = std::move(hook);
            if (cancelled_ && hook_) hook_();
        }

        void cancel() {
            std::lock_guard lock(mutex_);
            if (!cancelled_ && hook_) hook_();
            cancelled_ = true;
            changed_.notify_all();
        }

        std::optional<Event> next() {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return cancelled_ || !events_.empty() || ended_; });
            if (cancelled_) throw Cancelled();
            if (!events_.empty()) {
                Event event = std::move(events_.front());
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
                error = cancelled_ ? std::make_exception_ptr(Cancelled()) : std::current_exception();
            }
            std::lock_guard lock(mutex_);
            hook_ = nullptr;
            error_ = error;
            ended_ = true;
            changed_.notify_all();
        }

        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<Event> events_;
        std::atomic<bool> cancelled_ = false;
        bool ended_ = false;
        std::exception_ptr error_;
        std::function<void()> hook_;
        std::thread thread_;
    };

    std::unique_ptr<Channel> channel_;
};

}  // namespace velloran
