/*
 * Tests SerialQueue's ordering, waiting, exception and teardown behaviour, and that Log formats an
 * entry before handing it to an attached sink and hands it nothing once it is removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Log.h"
#include "Platform/SerialQueue.h"

using namespace velloran;

TEST(SerialQueue, RunsTasksInOrderAndReturnsSyncResults) {
    std::vector<int> order;
    {
        SerialQueue queue("test.queue");
        for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
        EXPECT_EQ(queue.sync([&] { return static_cast<int>(order.size()); }), 100);
        EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
        // The inner sync() is called from a task already on the queue; if it queued behind that
        // task, each would wait for the other.
        EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
        queue.async([&order] { order.push_back(100); });
    }
    ASSERT_EQ(order.size(), 101u);  // the destructor drains what was queued
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(Log, DeliversFormattedEntriesToAttachedSinks) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    Log::error("read", "读取失败 code={} uuid={}", "READ_FAILED", "abc");
    Log::removeSink(sink);
    // Logged after removeSink(), so the single entry expected below has to be the error.
    Log::info("read", "after removal");
    auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[0].category, "read");
    EXPECT_EQ(entries[0].message, "读取失败 code=READ_FAILED uuid=abc");
}
