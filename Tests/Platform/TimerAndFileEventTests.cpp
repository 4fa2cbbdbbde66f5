/*
 * Drives SerialQueue, Timer and FileEventSource and compares what their callbacks put into a
 * Recorder. Where a ManualClock is used, advance() makes deadlines due and an empty sync() then
 * waits for the queue to work through them, so the order can be compared exactly. Real deadlines
 * and file events cannot be stepped like that, so those tests block in waitForCount() until enough
 * has arrived.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "Platform/FileEventSource.h"
#include "Platform/SerialQueue.h"
#include "Platform/Timer.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/Recorder.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// Creates the file when it is missing. The temporary stream closes at the end of the statement, so
// the text is in the file on return.
void append(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

}  // namespace

TEST(SerialQueue, RunsDelayedTasksByDeadlineAndDropsThoseNotDueAtTheEnd) {
    ManualClock clock;
    Recorder<int> order;
    bool farTaskRan = false;
    {
        SerialQueue queue("test.delayed", clock);
        auto now = clock.monotonicNow();
        // Posted out of deadline order on purpose: 1 is due before 2, while 2 and 3 share a
        // deadline and must keep their posting order.
        queue.asyncAt(now + 40ms, [&] { order.add(2); });
        queue.asyncAt(now + 20ms, [&] { order.add(1); });
        queue.asyncAt(now + 40ms, [&] { order.add(3); });
        // The clock moves 40 ms in all, so this task is still waiting when the queue is destroyed
        // at the end of the scope.
        queue.asyncAt(now + 1h, [&] { farTaskRan = true; });
        queue.async([&] { order.add(0); });
        queue.sync([] {});
        EXPECT_EQ(order.values(), std::vector<int>{0});
        clock.advance(20ms);
        queue.sync([] {});
        EXPECT_EQ(order.values(), (std::vector<int>{0, 1}));
        clock.advance(20ms);
        queue.sync([] {});
        EXPECT_EQ(order.values(), (std::vector<int>{0, 1, 2, 3}));
    }
    EXPECT_FALSE(farTaskRan);
}

TEST(SerialQueue, WaitsForRealDeadlinesOnTheSystemClock) {
    SerialQueue queue("test.real");
    Recorder<int> fired;
    auto start = std::chrono::steady_clock::now();
    queue.asyncAt(start + 20ms, [&] { fired.add(1); });
    EXPECT_EQ(fired.waitForCount(1).size(), 1u);
    // Only a lower bound is checked, since a busy machine may run the task late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Timer, OneShotFiresOnceRepeatingKeepsItsBeatAndCancellingOnTheQueueStopsThem) {
    ManualClock clock;
    SerialQueue queue("test.timer", clock);
    Recorder<std::string> fired;
    auto once = Timer::oneShot(queue, 30ms, [&] { fired.add("once"); });
    auto cancelled = Timer::oneShot(queue, 30ms, [&] { fired.add("cancelled"); });
    auto repeating = Timer::repeating(queue, 10ms, [&] {
        fired.add("tick");
        EXPECT_TRUE(queue.isCurrent());
    });
    queue.sync([&] { cancelled->cancel(); });

    clock.advance(9ms);
    queue.sync([] {});
    EXPECT_TRUE(fired.values().empty());
    // The clock stands at 19, 29, 39 and 49 ms after the steps. Each step yields one tick, and the
    // one-shot due at 30 ms appears in the third, ahead of that step's tick.
    for (int step = 0; step < 4; ++step) {
        clock.advance(10ms);
        queue.sync([] {});
    }
    EXPECT_EQ(fired.values(), (std::vector<std::string>{"tick", "tick", "once", "tick", "tick"}));

    // A tick that came due but has not run yet when the timer is cancelled does not run.
    std::promise<void> release;
    // Holds the queue so that the tick falling due at 59 ms cannot start before cancel() is
    // called. The shared future keeps the task copyable.
    queue.async([gate = release.get_future().share()] { gate.wait(); });
    clock.advance(10ms);
    repeating->cancel();
    release.set_value();
    // Runs behind the gate and the overdue tick, and lets go of the timer on its own queue.
    queue.sync([&] { repeating.reset(); });
    clock.advance(50ms);
    queue.sync([] {});
    EXPECT_EQ(fired.values().size(), 5u);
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
        // Were this reported, it would be the second event and could take the place of the
        // replacement expected below.
        append(dir / "NoteStore.sqlite-shm", "other files of the folder do not count");
        auto replacement = dir / "new-wal";
        append(replacement, "c");
        // The rename puts a different file at the watched path, which counts as replaced, not
        // written.
        std::filesystem::rename(replacement, path);
        EXPECT_EQ(events.waitForCount(2).back(), FileEvent::replaced);
    }
    {
        // Declared before the source so that it is destroyed after it, as the handler refers to
        // it.
        Recorder<FileEvent> deleted;
        FileEventSource source(path, queue, [&](FileEvent event) { deleted.add(event); });
        std::filesystem::remove(path);
        EXPECT_EQ(deleted.waitForCount(1).back(), FileEvent::replaced);
        // The handler may still be returning from the recorder on the queue.
        queue.sync([] {});
    }
    // The file is gone by now, and a source needs an existing one to watch.
    EXPECT_THROW(FileEventSource(path, queue, [](FileEvent) {}), std::system_error);
}
