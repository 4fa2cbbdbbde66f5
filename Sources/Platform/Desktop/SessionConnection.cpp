/*
 * Matches each call sent over a channel with the reply that carries its id, and passes events on
 * to handlers. Incoming lines reach received(), on the channel's thread or inside send(), and are
 * sorted there: the hello and replies fill hello_ and pending_ under mutex_ and wake the waiters
 * on answered_, while events become main-loop tasks that run handlers_. open() completes the
 * exchange of hellos before it hands out a connection. Once ended() has cleared open_, new calls
 * fail at once and waiting ones give up.
 */
#include "Platform/Desktop/SessionConnection.h"

#include <vector>

#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Log.h"
#include "Platform/Overloaded.h"

namespace velloran {

SessionConnection::Subscription::~Subscription() {
    if (auto connection = connection_.lock()) connection->unsubscribe(id_);
}

// The source is left with id 0, which onEvent() does not hand out since its ids start at 1, so
// destroying the source removes no handler.
SessionConnection::Subscription::Subscription(Subscription&& other) noexcept
    : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}

SessionConnection::Subscription& SessionConnection::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        if (auto connection = connection_.lock()) connection->unsubscribe(id_);
        connection_ = std::move(other.connection_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SessionConnection::SessionConnection(Private, std::unique_ptr<SessionChannel> channel, TaskQueue& mainLoop)
    : channel_(std::move(channel)), mainLoop_(mainLoop) {
    mainLoop_.clock().addListener(*this);
}

// channel_ is declared first, so without the reset below it would be destroyed last, after mutex_
// and pending_, which received() and ended() use.
SessionConnection::~SessionConnection() {
    channel_->close();
    mainLoop_.clock().removeListener(*this);
    // The channel's thread delivers into this object until the channel is gone.
    channel_.reset();
}

std::shared_ptr<SessionConnection> SessionConnection::open(std::unique_ptr<SessionChannel> channel, TaskQueue& mainLoop,
                                                           const Identity& identity, Clock::Duration timeout) {
    auto connection = std::make_shared<SessionConnection>(Private{}, std::move(channel), mainLoop);
    // Must be set before start(), since received() copies self_ into the task it queues for an
    // event.
    connection->self_ = connection;
    SessionConnection* raw = connection.get();
    raw->channel_->start([raw](std::string_view line) { raw->received(line); }, [raw] { raw->ended(); });
    Clock& clock = mainLoop.clock();
    auto deadline = clock.monotonicNow() + timeout;
    SessionHello hello{sessionProtocolVersion, identity.role, identity.bundleID, identity.pid};
    if (!raw->channel_->send(SessionCodec::encode(hello))) return nullptr;

    std::unique_lock lock(raw->mutex_);
    while (!raw->hello_ && raw->open_ && clock.monotonicNow() < deadline) clock.waitUntil(raw->answered_, lock, deadline);
    // The lock is declared after the connection and so is released before a refused connection is
    // destroyed, whose destructor closes the channel; ended() takes the same mutex.
    if (!raw->hello_ || raw->hello_->protocol != sessionProtocolVersion || raw->hello_->role != SessionRole::session)
        return nullptr;
    // session() reads this copy without the lock; a later hello replaces only hello_.
    raw->session_ = *raw->hello_;
    raw->identity_ = identity;
    return connection;
}

bool SessionConnection::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

AXResult<SessionValue> SessionConnection::call(SessionMethod method, SessionDict arguments, Clock::Duration timeout) {
    Clock& clock = mainLoop_.clock();
    auto deadline = clock.monotonicNow() + timeout;
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return AXError::cannotComplete;
        id = nextCallID_++;
        // An entry without a value marks a call still waiting. It has to exist before send(),
        // because a reply that finds no entry is dropped.
        pending_[id];
    }
    // Not under the lock: the loopback answers inside send().
    bool sent = channel_->send(SessionCodec::encode(SessionCall{id, method, std::move(arguments)}));
    std::unique_lock lock(mutex_);
    auto& slot = pending_[id];
    while (sent && !slot && open_ && clock.monotonicNow() < deadline) clock.waitUntil(answered_, lock, deadline);
    // An answer already in the slot counts even if the deadline has passed or the connection has
    // ended meanwhile.
    AXResult<SessionValue> result = slot ? std::move(*slot) : AXResult<SessionValue>(AXError::cannotComplete);
    pending_.erase(id);
    return result;
}

SessionConnection::Subscription SessionConnection::onEvent(std::string name, EventHandler handler) {
    uint64_t id = nextSubscriptionID_++;
    handlers_.emplace(id, std::make_pair(std::move(name), std::move(handler)));
    return Subscription(self_, id);
}

void SessionConnection::unsubscribe(uint64_t id) { handlers_.erase(id); }

void SessionConnection::received(std::string_view line) {
    SessionMessage message;
    try {
        message = SessionCodec::decode(line);
    } catch (const SessionCodec::Malformed& malformed) {
        Log::error("editor", "桌面会话发来无法解析的消息：{}", malformed.what());
        return;
    }
    std::visit(overloaded{
                   [&](SessionHello& hello) {
                       std::lock_guard lock(mutex_);
                       hello_ = std::move(hello);
                       answered_.notify_all();
                   },
                   [&](SessionReply& reply) {
                       std::lock_guard lock(mutex_);
                       // A reply that comes after its call gave up finds no slot and is dropped.
                       if (auto slot = pending_.find(reply.id); slot != pending_.end()) {
                           slot->second = std::move(reply.result);
                           // All waiting calls share answered_, so waking just one could pick a
                           // call whose slot is still empty and leave the answered one asleep.
                           answered_.notify_all();
                       }
                   },
                   [&](SessionEvent& event) {
                       mainLoop_.async([weak = self_, event = std::move(event)] {
                           if (auto self = weak.lock()) self->deliver(event);
                       });
                   },
                   [&](SessionCall& call) {
                       Log::error("editor", "桌面会话不应向程序发起调用：{}", toString(call.method));
                   },
               },
               message);
}

void SessionConnection::ended() {
    std::lock_guard lock(mutex_);
    open_ = false;
    answered_.notify_all();
}

void SessionConnection::deliver(const SessionEvent& event) {
    // Copied first, because a handler may subscribe or unsubscribe and so change handlers_ under
    // the loop. A handler removed by an earlier one therefore still runs in this delivery.
    std::vector<EventHandler> matching;
    for (const auto& [id, entry] : handlers_)
        if (entry.first == event.name) matching.push_back(entry.second);
    for (const auto& handler : matching) handler(event.arguments);
}

void SessionConnection::clockMoved() {
    std::lock_guard lock(mutex_);
    // Lets each waiter compare its deadline with the moved clock.
    answered_.notify_all();
}

}  // namespace velloran
