#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "Platform/FileEventSource.h"
#include "Platform/Timer.h"
#include "Tests/Support/Recorder.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

void append(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

}  // namespace

TEST(SerialQueue, RunsDelayedTasksByDeadlineAndDropsThoseNotDueAtTheEnd) {
    Recorder<int> order;
    bool farTaskRan = false;
    {
        SerialQueue queue("test.delayed");
        // The queue stays busy until everything is queued, so the order is the same however slow this thread is.
        std::promise<void> release;
        queue.async([gate = release.get_future().share()] { gate.wait(); });
        auto now = SerialQueue::Clock::now();
        queue.asyncAt(now + 40ms, [&] { order.add(2); });
        queue.asyncAt(now + 20ms, [&] { order.add(1); });
        queue.asyncAt(now + 40ms, [&] { order.add(3); });
        queue.asyncAt(now + 1h, [&] { farTaskRan = true; });
        queue.async([&] { order.add(0); });
        release.set_value();
        EXPECT_EQ(order.waitForCount(4), (std::vector<int>{0, 1, 2, 3}));
    }
    EXPECT_FALSE(farTaskRan);
}

TEST(Timer, OneShotFiresOnceAndCancellingOnTheQueueStopsIt) {
    SerialQueue queue("test.timer");
    Recorder<std::string> fired;
    // The cancel is queued while the queue is busy, so it runs before the timer's task however late it runs.
    std::promise<void> release;
    queue.async([gate = release.get_future().share()] { gate.wait(); });
    auto start = SerialQueue::Clock::now();
    auto once = Timer::oneShot(queue, 30ms, [&] { fired.add("once"); });
    auto cancelled = Timer::oneShot(queue, 30ms, [&] { fired.add("cancelled"); });
    queue.async([&] { cancelled->cancel(); });
    release.set_value();
    auto repeating = Timer::repeating(queue, 10ms, [&] {
        fired.add("tick");
        EXPECT_TRUE(queue.isCurrent());
    });

    fired.waitForCount(1);
    EXPECT_GE(SerialQueue::Clock::now() - start, 10ms);
    // Let the repeating timer tick past the one-shot's deadline, then stop it on the queue.
    fired.waitUntil([](const std::vector<std::string>& values) {
        return std::count(values.begin(), values.end(), "once") == 1 && std::count(values.begin(), values.end(), "tick") >= 4;
    });
    queue.sync([&] { repeating.reset(); });
    auto settled = fired.values();
    // A tick that was due while the timer was cancelled must not run; wait past two more intervals.
    auto until = SerialQueue::Clock::now() + 30ms;
    while (SerialQueue::Clock::now() < until) queue.sync([] {});
    queue.sync([] {});
    EXPECT_EQ(fired.values(), settled);
    EXPECT_EQ(std::count(settled.begin(), settled.end(), "once"), 1);
    EXPECT_EQ(std::count(settled.begin(), settled.end(), "cancelled"), 0);
}

TEST(FileEventSource, ReportsWritesAndAReplacedOrDeletedFile) {
    ScratchFolder scratch("events");
    const auto& dir = scratch.path();
    auto path = dir / "NoteStore.sqlite-wal";
    append(path, "a");
    SerialQueue queue("test.events");
    Recorder<FileEvent> events;

    {
        FileEventSource source(path, queue, [&](FileEvent event) { events.add(event); });
        append(path, "b");
        EXPECT_EQ(events.waitForCount(1).front(), FileEvent::written);
        append(dir / "NoteStore.sqlite-shm", "other files of the folder do not count");
        auto replacement = dir / "new-wal";
        append(replacement, "c");
        std::filesystem::rename(replacement, path);
        EXPECT_EQ(events.waitForCount(2).back(), FileEvent::replaced);
    }
    {
        Recorder<FileEvent> deleted;
        FileEventSource source(path, queue, [&](FileEvent event) { deleted.add(event); });
        std::filesystem::remove(path);
        EXPECT_EQ(deleted.waitForCount(1).back(), FileEvent::replaced);
        // The handler may still be returning from the recorder on the queue.
        queue.sync([] {});
    }
    EXPECT_THROW(FileEventSource(path, queue, [](FileEvent) {}), std::system_error);
}
