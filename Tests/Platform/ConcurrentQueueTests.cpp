#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "Platform/ConcurrentQueue.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

// Each task waits until the next one has started, so they end only when they run side by side; the
// queue waits for all of them, and for one a task queues, before it goes.
TEST(ConcurrentQueue, TasksRunSideBySideAndTheQueueWaitsForThemWhenItGoes) {
    constexpr size_t count = 4;
    std::array<Gate, count> started;
    std::atomic<int> ended = 0;
    {
        ConcurrentQueue queue;
        for (size_t i = 0; i < count; ++i) {
            queue.async([&, i] {
                started[i].open();
                if (i + 1 < count) {
                    EXPECT_TRUE(started[i + 1].wait());
                }
                ++ended;
            });
        }
        queue.async([&] { queue.async([&] { ++ended; }); });
    }
    EXPECT_EQ(ended, static_cast<int>(count) + 1);
}

// A quit asks whether work is still under way, so as not to wait for it.
TEST(ConcurrentQueue, RunsUntilItsLastTaskHasEnded) {
    ConcurrentQueue queue;
    EXPECT_FALSE(queue.running());
    Gate release;
    Gate ended;
    queue.async([&] {
        EXPECT_TRUE(release.wait());
        ended.open();
    });
    EXPECT_TRUE(queue.running());
    release.open();
    ASSERT_TRUE(ended.wait());
    EXPECT_TRUE(eventually([&] { return !queue.running(); }));
}
