#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "IPC/ServingThreads.h"
#include "Tests/Support/Gate.h"

namespace velloran {
namespace {

using Arrival = ServingThreads::Arrival;

// What the jobs did, in the order they did it.
struct Record {
    std::mutex lock;
    std::vector<std::string> done;
    void add(const std::string& what) {
        std::lock_guard guard(lock);
        done.push_back(what);
    }
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return done;
    }
};

bool idleSoon(ServingThreads& threads) { return threads.waitIdle(Clock::system().monotonicNow() + std::chrono::seconds(20)); }

// A request whose client waits for its answer goes before those sent by clients that read nothing between
// requests, however many of those wait.
TEST(ServingThreadsTest, ARequestThatCameAloneGoesBeforePipelinedOnes) {
    ServingThreads threads(1, 1, Clock::system());
    Gate holding, release;
    Record record;
    threads.run([&] {
        holding.open();
        release.wait();
    });
    ASSERT_TRUE(holding.wait());
    threads.run([&] { record.add("p1"); }, Arrival::pipelined);
    threads.run([&] { record.add("p2"); }, Arrival::pipelined);
    threads.run([&] { record.add("a"); });
    release.open();
    ASSERT_TRUE(idleSoon(threads));
    EXPECT_EQ(record.taken(), (std::vector<std::string>{"a", "p1", "p2"}));
}

// Pipelined requests take a few threads at most: the rest stay free for the others.
TEST(ServingThreadsTest, PipelinedRequestsRunAFewAtATime) {
    ServingThreads threads(3, 1, Clock::system());
    Gate holding, release, aloneRan;
    Record record;
    threads.run(
        [&] {
            holding.open();
            release.wait();
            record.add("p1");
        },
        Arrival::pipelined);
    ASSERT_TRUE(holding.wait());
    threads.run([&] { record.add("p2"); }, Arrival::pipelined);
    threads.run([&] {
        record.add("a");
        aloneRan.open();
    });
    ASSERT_TRUE(aloneRan.wait());
    EXPECT_EQ(record.taken(), (std::vector<std::string>{"a"}));
    release.open();
    ASSERT_TRUE(idleSoon(threads));
    EXPECT_EQ(record.taken(), (std::vector<std::string>{"a", "p1", "p2"}));
}

}  // namespace
}  // namespace velloran
