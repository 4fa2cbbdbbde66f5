#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "LLMKit/ChatRecords.h"

namespace velloran {

// How a cancelled stream ends; it is not a VelloranError.
struct ChatCancelled : std::exception {
    const char* what() const noexcept override { return "the chat stream was cancelled"; }
};

// The events of one streamed answer, pulled by the consumer. The producer starts on its own thread as
// soon as the stream is made and never waits for the consumer (events are buffered without limit).
// Cancelling, or dropping the stream, tells the producer to stop and waits for it to end.
class ChatStream {
public:
    // What the producer writes to.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void yield(ChatEvent event) = 0;
        virtual bool cancelled() const = 0;
    };
    // Returns at the normal end of the stream, throws the error that ends it.
    using Producer = std::function<void(Sink& sink)>;

    explicit ChatStream(Producer producer);
    ChatStream(ChatStream&&) noexcept;
    ChatStream& operator=(ChatStream&&) noexcept;
    ~ChatStream();

    // The next event, waiting for it; none after the normal end. Throws the error that ended the
    // stream once the events before it are taken, and ChatCancelled after cancel().
    std::optional<ChatEvent> next();
    void cancel();

private:
    class Channel;
    std::unique_ptr<Channel> channel_;
};

// The interface of the streamed chat client.
class ChatStreaming {
public:
    virtual ~ChatStreaming() = default;
    virtual ChatStream stream(const ChatRequest& request) const = 0;
};

}  // namespace velloran
