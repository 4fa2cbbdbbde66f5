/*
 * Checks the promises of CancellationSource and its registrations: callbacks run in order of
 * registration, at most once, and not after their registration is gone. The first test stays on
 * one thread and reads the order from a list; the second uses two gates to hold a callback open
 * while its registration is destroyed elsewhere.
 */
#include "Platform/Tasks/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

using Strings = std::vector<std::string>;

TEST(Cancellation, CallbacksRunOnceInOrderAndNeverAfterTheirRegistrationGoes) {
    CancellationSource source;
    auto token = source.token();
    Strings calls;
    CancellationRegistration first(token, [&] { calls.push_back("first"); });
    CancellationRegistration dropped(token, [&] { calls.push_back("dropped"); });
    CancellationRegistration third;
    CancellationRegistration second(token, [&] {
        calls.push_back("second");
        third.reset();  // not called yet: now never
    });
    // Assigned only now so that it is registered after second, whose callback can then drop it
    // before its turn.
    third = CancellationRegistration(token, [&] { calls.push_back("third"); });
    dropped.reset();
    EXPECT_FALSE(token.isCancelled());

    source.cancel();
    // Cancelling again runs nothing a second time.
    source.cancel();
    EXPECT_EQ(calls, (Strings{"first", "second"}));
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), Cancelled);

    // Registered late: runs at once.
    CancellationRegistration late(token, [&] { calls.push_back("late"); });
    EXPECT_EQ(calls.back(), "late");

    // A default token can never be cancelled.
    CancellationToken never;
    EXPECT_FALSE(never.canBeCancelled());
    CancellationRegistration unused(never, [&] { calls.push_back("never"); });
    // Still "first", "second" and "late".
    EXPECT_EQ(calls.size(), 3u);
}

TEST(Cancellation, ARegistrationGoneIsNoLongerRunningOnAnotherThread) {
    CancellationSource source;
    Gate entered;
    Gate release;
    std::atomic<bool> ended = false;
    auto registration = std::make_unique<CancellationRegistration>(source.token(), [&] {
        entered.open();
        EXPECT_TRUE(release.wait());
        ended = true;
    });
    std::thread canceller([&] { source.cancel(); });
    ASSERT_TRUE(entered.wait());
    // Opened from a thread of its own, because reset() below blocks this one until the callback
    // returns.
    std::thread releaser([&] { release.open(); });
    registration.reset();
    // Holds only if reset() waited, as the callback sets it after passing the gate.
    EXPECT_TRUE(ended);
    releaser.join();
    canceller.join();
}

}  // namespace
