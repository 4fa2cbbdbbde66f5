/*
 * Tests a SessionConnection against a far end played in the same process. ScriptedChannel answers
 * the hello inside `send`, then hands each call to `onCall`, where a test replies through
 * `deliver` or stays silent. Time stands on a ManualClock and main-loop tasks run when a test
 * pumps the loop, so nothing waits for real seconds to pass. Where a call has to time out, it
 * blocks on a thread of its own while the test waits at a Gate, advances the clock and joins.
 */
#include "Platform/Desktop/SessionConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Desktop/SessionAppleEvents.h"
#include "Platform/Desktop/SessionCodec.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ManualClock.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// A channel whose far end the test plays: the session's hello comes back at once, each call is handed
// to `onCall`, which may answer through `deliver`.
class ScriptedChannel : public SessionChannel {
public:
    // The version sent back in the hello; one other than `sessionProtocolVersion` plays a session
    // that `open` must turn down.
    explicit ScriptedChannel(int64_t protocol = sessionProtocolVersion) : protocol_(protocol) {}

    // May stay unset: `send` then takes the call and nobody answers it.
    std::function<void(const SessionCall&)> onCall;

    void start(Receiver received, Ended ended) override {
        received_ = std::move(received);
        ended_ = std::move(ended);
    }
    // Replies arrive before `send` returns, on the sender's thread, so the connection has to
    // accept a line while it is still sending one. That lets a call made on the test's own thread
    // finish without a second thread.
    bool send(std::string_view line) override {
        auto message = SessionCodec::decode(line);
        if (std::holds_alternative<SessionHello>(message))
            deliver(SessionCodec::encode(SessionHello{protocol_, SessionRole::session, "", 4100}));
        else if (auto* call = std::get_if<SessionCall>(&message); call && onCall)
            onCall(*call);
        // True even when nobody answers: the line counts as sent, so an unanswered call ends by
        // its time-out and not by a failed send.
        return true;
    }
    void close() override {}

    // Works only after `start` has stored the receiver.
    void deliver(const std::string& line) { received_(line); }
    void end() { ended_(); }

private:
    int64_t protocol_;
    Receiver received_;
    Ended ended_;
};

// Member order matters: the loop is built from the clock, and the connection, declared last, is
// released first, while both still stand.
struct Connected {
    ManualClock clock;
    MainLoop loop{clock};
    ScriptedChannel* channel = nullptr;
    std::shared_ptr<SessionConnection> connection;

    Connected() {
        auto owned = std::make_unique<ScriptedChannel>();
        // Taken before the move, which empties `owned`. The pointer does not own the channel; it
        // is how a test reaches the far end after `open` has taken it over.
        channel = owned.get();
        connection = SessionConnection::open(std::move(owned), loop, {SessionRole::app, "com.velloran.Velloran", 1});
    }
};

}  // namespace

TEST(SessionConnection, EventsRunAsLaterMainLoopTasksAndMalformedLinesAreSkipped) {
    Connected c;
    ASSERT_TRUE(c.connection);
    EXPECT_EQ(c.connection->session().pid, 4100);
    std::vector<std::string> seen;
    auto subscription = c.connection->onEvent("ax.notification", [&](const SessionDict& arguments) {
        seen.push_back(*arguments.at("notification").text());
    });
    // The event comes before the reply, so it is already received when the call returns, yet its
    // handler must wait for the loop. The malformed line between them must not keep the reply from
    // getting through.
    c.channel->onCall = [&](const SessionCall& call) {
        c.channel->deliver(SessionCodec::encode(SessionEvent{"ax.notification", {{"notification", "AXValueChanged"}}}));
        c.channel->deliver("{not a message");
        c.channel->deliver(SessionCodec::encode(SessionReply{call.id, SessionValue("周报")}));
    };

    auto answer = c.connection->call(SessionMethod::axAttribute, {});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), SessionValue("周报"));
    EXPECT_TRUE(seen.empty());  // not inside the call
    c.loop.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"AXValueChanged"});

    // Replacing the subscription with an empty one ends it, so the same event sent again leaves
    // `seen` at one entry.
    subscription = {};
    c.channel->deliver(SessionCodec::encode(SessionEvent{"ax.notification", {{"notification", "AXValueChanged"}}}));
    c.loop.runUntilIdle();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(SessionConnection, ACallTheSessionDoesNotAnswerFailsAfterItsOwnTimeOut) {
    Connected c;
    Gate asked;
    uint64_t askedID = 0;
    c.channel->onCall = [&](const SessionCall& call) {
        // Written on the caller's thread before the gate opens and read after `join`, so the two
        // threads never touch it at once.
        askedID = call.id;
        asked.open();
    };
    // Starts as a success, so the error checked below can only come from the call.
    AXResult<SessionValue> answer = SessionValue();
    std::thread caller([&] { answer = c.connection->call(SessionMethod::axAttribute, {}, 3s); });
    // The clock may move only once the call has reached the channel: an advance made before the
    // call began would be used up, and its 3 seconds would never run out.
    ASSERT_TRUE(asked.wait());
    c.clock.advance(3s);
    caller.join();
    EXPECT_EQ(answer.error(), AXError::cannotComplete);

    c.channel->deliver(SessionCodec::encode(SessionReply{askedID, SessionValue(true)}));  // too late: dropped
    c.channel->onCall = [&](const SessionCall& call) { c.channel->deliver(SessionCodec::encode(SessionReply{call.id, AXError::noValue})); };
    EXPECT_EQ(c.connection->call(SessionMethod::axAttribute, {}).error(), AXError::noValue);

    c.channel->end();
    EXPECT_FALSE(c.connection->isOpen());
    // `onCall` would still answer noValue, so cannotComplete shows that no answer was taken from
    // the ended channel.
    EXPECT_EQ(c.connection->call(SessionMethod::axAttribute, {}).error(), AXError::cannotComplete);
}

TEST(SessionConnection, ASessionOfAnotherProtocolVersionIsNotUsed) {
    ManualClock clock;
    MainLoop loop(clock);
    EXPECT_FALSE(SessionConnection::open(std::make_unique<ScriptedChannel>(sessionProtocolVersion + 1), loop,
                                         {SessionRole::app, "com.velloran.Velloran", 1}));
}

TEST(SessionConnection, AnAppleEventTheSessionLeavesUnansweredTimesOutAndOneToAGoneSessionFindsNoApplication) {
    Connected c;
    SessionAppleEvents appleEvents(c.connection);
    Gate asked;
    c.channel->onCall = [&](const SessionCall&) { asked.open(); };
    // Starts as an empty dictionary, the reply alternative; finding the error number in it proves
    // that `send` reported the time-out.
    std::variant<SessionDict, int32_t> answer;
    std::thread caller([&] { answer = appleEvents.send("com.apple.Notes", {"core", "getd", {}}, 5s); });
    ASSERT_TRUE(asked.wait());
    c.clock.advance(5s);
    caller.join();
    EXPECT_EQ(answer, (std::variant<SessionDict, int32_t>(AppleEventError::timedOut)));

    c.channel->end();
    // Runs on the test's thread with nobody to advance the clock, so it has to fail at once;
    // waiting for the 5 seconds would hang the test.
    EXPECT_EQ(appleEvents.send("com.apple.Notes", {"core", "getd", {}}, 5s),
              (std::variant<SessionDict, int32_t>(AppleEventError::applicationNotRunning)));
}
