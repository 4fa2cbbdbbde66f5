#include "Platform/MainLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FailureBoundary.h"
#include "Platform/Timer.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/Recorder.h"

using namespace velloran;
using namespace std::chrono_literals;

TEST(MainLoop, RunsTasksFromAnyThreadOnTheThreadThatRunsIt) {
    MainLoop loop;
    Recorder<std::string> done;
    loop.async([&] { done.add(loop.isMainThread() ? "first on main" : "elsewhere"); });
    EXPECT_FALSE(loop.isMainThread());

    std::thread::id mainThread;
    std::thread main([&] {
        mainThread = std::this_thread::get_id();
        loop.run();
    });
    std::thread other([&] { loop.async([&] { done.add("second"); }); });
    other.join();
    EXPECT_EQ(done.waitForCount(2), (std::vector<std::string>{"first on main", "second"}));
    // A task that stops the loop is the last one run; what comes after waits for the next run.
    loop.async([&] { loop.stop(); });
    loop.async([&] { done.add("after the stop"); });
    main.join();
    EXPECT_EQ(done.values().size(), 2u);

    loop.async([&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(done.values().back(), "after the stop");
    loop.stop();
    loop.run();  // stopped before it ran: returns at once
}

TEST(MainLoop, SyncForWaitsBoundedAndAbandonsATaskThatDidNotStart) {
    MainLoop loop;
    std::thread main([&] { loop.run(); });

    int answer = 0;
    EXPECT_TRUE(loop.syncFor(20s, [&] {
        answer = loop.isMainThread() ? 42 : -1;
        EXPECT_TRUE(loop.syncFor(0s, [&] { answer += 1; }));  // on the main thread: at once
    }));
    EXPECT_EQ(answer, 43);
    EXPECT_THROW(loop.syncFor(20s, [] { throw std::runtime_error("failed on main"); }), std::runtime_error);

    // The main thread is busy past the time-out: the caller gives up and the task never runs.
    Gate busy;
    Gate release;
    loop.async([&] {
        busy.open();
        release.wait();
    });
    ASSERT_TRUE(busy.wait());
    bool ran = false;
    EXPECT_FALSE(loop.syncFor(10ms, [&] { ran = true; }));
    release.open();
    loop.syncFor(20s, [] {});
    EXPECT_FALSE(ran);

    loop.async([&] { loop.stop(); });
    main.join();
}

TEST(MainLoop, FiresTimersOnTheMainThreadByItsClock) {
    ManualClock clock;
    MainLoop loop(clock);
    std::thread main([&] { loop.run(); });
    Recorder<std::string> fired;
    auto refresh = Timer::repeating(loop, 30s, [&] { fired.add(loop.isMainThread() ? "refresh" : "elsewhere"); });
    auto once = Timer::oneShot(loop, 60s, [&] { fired.add("update check"); });

    clock.advance(29s);
    loop.sync([] {});
    EXPECT_TRUE(fired.values().empty());
    clock.advance(1s);
    loop.sync([] {});  // the repeating timer plans its next deadline only once it has fired
    clock.advance(30s);
    loop.sync([] {});
    EXPECT_EQ(fired.values(), (std::vector<std::string>{"refresh", "update check", "refresh"}));

    loop.sync([&] { refresh.reset(); });
    clock.advance(90s);
    loop.sync([] {});
    EXPECT_EQ(fired.values().size(), 3u);
    loop.async([&] { loop.stop(); });
    main.join();
}

TEST(MainLoop, RunUntilIdleServesWhatIsQueuedOrDueAsTheMainThreadThenReturns) {
    ManualClock clock;
    MainLoop loop(clock);
    std::vector<std::string> ran;
    loop.async([&] {
        ran.push_back(loop.isMainThread() ? "queued" : "elsewhere");
        loop.async([&] { ran.push_back("queued by a task"); });
    });
    loop.asyncAt(clock.monotonicNow(), [&] { ran.push_back("due"); });
    loop.asyncAt(clock.monotonicNow() + 1s, [&] { ran.push_back("later"); });

    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"queued", "due", "queued by a task"}));
    EXPECT_FALSE(loop.isMainThread());
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    clock.advance(1s);
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(ran.back(), "later");
}

// A task or a timer that fails ends at the failure boundary: the loop serves the next one, and the failure
// is handed to the teller, which tells the user.
TEST(MainLoop, AFailingTaskOrTimerIsToldAndTheLoopGoesOn) {
    ManualClock clock;
    MainLoop loop(clock);
    std::vector<std::string> told;
    FailureBoundary::setTeller([&](const std::string& where, const std::string& message) { told.push_back(where + ": " + message); });
    std::vector<std::string> ran;
    loop.async([] { throw std::runtime_error("任务坏了"); });
    loop.async([&] { ran.push_back("after the task"); });
    loop.asyncAt(clock.monotonicNow(), [] { throw 7; });
    loop.asyncAt(clock.monotonicNow(), [&] { ran.push_back("after the timer"); });
    EXPECT_EQ(loop.runUntilIdle(), 4u);
    FailureBoundary::setTeller(nullptr);
    EXPECT_EQ(ran, (std::vector<std::string>{"after the task", "after the timer"}));
    EXPECT_EQ(told, (std::vector<std::string>{"queue: 任务坏了", "queue: 未知错误"}));
}
