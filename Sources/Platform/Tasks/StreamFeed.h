#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/EventStream.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/Wakeup.h"

namespace velloran {

// A stream read on a thread of its own (one of the runtime's feed threads), its events handed to the
// task reading it on the main loop: however long the stream waits, it holds no worker of the pool, and
// the loop never waits for it. The stream is destroyed on that thread too, since dropping a stream waits
// for its producer to stop.
//
// One task reads it, with `co_await feed.next()`. Cancelling, or dropping the feed, stops the stream;
// the reader then gets the stream's `StreamCancelled` at its next read, also when events were waiting.
template <typename Event, typename StreamCancelled>
class StreamFeed {
public:
    using Stream = EventStream<Event, StreamCancelled>;

    StreamFeed(TaskRuntime& runtime, Stream stream) : state_(std::make_shared<State>(std::move(stream))) {
        runtime.feeds().start([state = state_] { state->read(); }, [state = state_] { state->cancel(); });
    }
    ~StreamFeed() { state_->cancel(); }
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    // Returns at once: the reader's wait ends at the loop's next turn.
    void cancel() { state_->cancel(); }

    class NextEvent;
    // In a task: the next event, waiting for it; none after the normal end. Throws the error that ended
    // the stream once the events before it are taken.
    NextEvent next() { return NextEvent(state_); }

private:
    // Shared by the feed, its thread and the read waiting.
    class State {
    public:
        explicit State(Stream stream) : stream_(std::move(stream)) {}

        // On the feed thread.
        void read() {
            for (bool ended = false; !ended;) {
                std::optional<Event> event;
                std::exception_ptr failure;
                try {
                    event = stream_->next();
                } catch (...) {
                    failure = std::current_exception();
                }
                std::shared_ptr<detail::Wakeup> waiting;
                {
                    std::lock_guard lock(mutex_);
                    ended = failure || !event;
                    if (event) events_.push_back(std::move(*event));
                    failure_ = failure;
                    ended_ = ended;
                    waiting = std::move(waiting_);
                }
                wake(waiting);
            }
            std::optional<Stream> stream;
            {
                std::lock_guard lock(mutex_);
                stream.swap(stream_);
            }
        }

        // Any thread.
        void cancel() {
            std::shared_ptr<detail::Wakeup> waiting;
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) return;
                cancelled_ = true;
                events_.clear();
                if (stream_) stream_->cancel();
                waiting = std::move(waiting_);
            }
            wake(waiting);
        }

        // On the loop, for the reader.
        bool hasNews() {
            std::lock_guard lock(mutex_);
            return newsLocked();
        }
        // Keeps the reader's wakeup for the next news; false when news came meanwhile.
        bool wait(std::shared_ptr<detail::Wakeup> wakeup) {
            std::lock_guard lock(mutex_);
            if (newsLocked()) return false;
            waiting_ = std::move(wakeup);
            return true;
        }
        void forget(const std::shared_ptr<detail::Wakeup>& wakeup) {
            std::lock_guard lock(mutex_);
            if (waiting_ == wakeup) waiting_.reset();
        }
        std::optional<Event> take() {
            std::lock_guard lock(mutex_);
            if (cancelled_) throw StreamCancelled();
            if (!events_.empty()) {
                Event event = std::move(events_.front());
                events_.pop_front();
                return event;
            }
            if (failure_) std::rethrow_exception(failure_);
            return std::nullopt;
        }

    private:
        bool newsLocked() const { return cancelled_ || !events_.empty() || ended_; }
        static void wake(const std::shared_ptr<detail::Wakeup>& waiting) {
            if (waiting && waiting->claim()) waiting->resumeLater();
        }

        std::mutex mutex_;
        std::optional<Stream> stream_;  // the feed thread's, until it destroys it
        std::deque<Event> events_;
        std::exception_ptr failure_;
        bool ended_ = false;
        bool cancelled_ = false;
        std::shared_ptr<detail::Wakeup> waiting_;
    };

    std::shared_ptr<State> state_;

public:
    class NextEvent {
    public:
        explicit NextEvent(std::shared_ptr<State> state) : state_(std::move(state)) {}
        NextEvent(NextEvent&&) = default;
        NextEvent& operator=(NextEvent&&) = delete;
        ~NextEvent() {
            if (!wakeup_) return;
            state_->forget(wakeup_);
            wakeup_->abandon();
        }

        bool ready() const { return state_->hasNews(); }
        bool suspend(std::coroutine_handle<> frame, detail::TaskPromiseBase& promise) {
            auto wakeup = std::make_shared<detail::Wakeup>(frame, promise);
            if (!state_->wait(wakeup)) return false;
            wakeup_ = std::move(wakeup);
            cancellation_ = wakeup_->resumeOnCancel(promise.token());
            return true;
        }
        std::optional<Event> result() {
            if (wakeup_) wakeup_->throwIfCancelled();
            return state_->take();
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Wakeup> wakeup_;
        CancellationRegistration cancellation_;
    };
};

}  // namespace velloran
