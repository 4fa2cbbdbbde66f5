/*
 * Drives coroutine tasks through a manual clock and a loop that the test thread runs itself, so
 * waits end exactly when a test says. A task spawned into the scope starts at a later turn of the
 * loop, and its awaited children, sleeps and detached work bring it back to that loop. The usual
 * pattern is to spawn, settle, advance the clock or cancel, then compare a journal the tasks
 * wrote. settle() also waits for pool work, so tests that hold work behind a closed gate run only
 * the loop until they open it.
 */
#include "Platform/Tasks/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MainLoop.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ManualClock.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// What the tasks did, in order. Tasks run on the loop, which the test thread runs, so it needs no lock.
using Journal = std::shared_ptr<std::vector<std::string>>;
using Strings = std::vector<std::string>;

Journal newJournal() { return std::make_shared<Strings>(); }

// An exception_ptr can only be read by rethrowing it. The failure must derive from std::exception;
// another type would leave this function.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Says when it is released, so a test sees a destroyed frame release what it held.
struct Probe {
    Journal journal;
    ~Probe() { journal->push_back("released"); }
};

class Tasks : public ::testing::Test {
protected:
    // Moving the clock runs nothing by itself; settle() then fires the timers now due and takes
    // the woken tasks to their next wait.
    void advance(Clock::Duration by) {
        clock.advance(by);
        runtime.settle();
    }

    ManualClock clock;
    MainLoop loop{clock};
    TaskRuntime runtime{loop};
    // Declared before the scope, whose failure handler writes to it, so it outlives the scope.
    Strings failures;
    TaskScope scope{runtime, [this](std::exception_ptr failure) { failures.push_back(describe(failure)); }};
};

Task<int> valueOf(int value) { co_return value; }

// The unreachable co_return makes this a coroutine: without it the exception would leave the call
// itself, not the co_await.
Task<int> failWith(std::string message) {
    throw std::runtime_error(message);
    co_return 0;
}

Task<std::unique_ptr<std::string>> boxed(std::string text) { co_return std::make_unique<std::string>(text); }

Task<void> record(Journal journal, std::string entry) {
    journal->push_back(entry);
    co_return;
}

// Awaits a value (41 + 1 gives "42"), a caught failure, a move-only result and a void task. The
// last failure isn't caught, so it ends this task and reaches the scope's failure handler.
Task<void> awaitChain(Journal journal) {
    journal->push_back(std::to_string(co_await valueOf(41) + 1));
    try {
        co_await failWith("deep failure");
    } catch (const std::runtime_error& error) {
        journal->push_back(std::string("caught ") + error.what());
    }
    auto box = co_await boxed("moved out");
    journal->push_back(*box);
    co_await record(journal, "void child");
    co_await failWith("escaped");
    journal->push_back("not reached");
}

TEST_F(Tasks, AwaitedTasksHandBackValuesAndExceptions) {
    auto journal = newJournal();
    {
        // Neither awaited nor spawned, so it is destroyed at the end of the block with its body
        // never run.
        auto unstarted = record(journal, "never started");
    }
    scope.spawn(awaitChain(journal));
    EXPECT_TRUE(journal->empty());  // lazy: it starts at the loop's next turn
    EXPECT_EQ(scope.size(), 1u);

    runtime.settle();
    EXPECT_EQ(*journal, (Strings{"42", "caught deep failure", "moved out", "void child"}));
    EXPECT_EQ(failures, Strings{"escaped"});
    EXPECT_EQ(scope.size(), 0u);
}

Task<int> one() { co_return 1; }

Task<void> sumOfOnes(std::shared_ptr<int> total, int count) {
    for (int i = 0; i < count; ++i) *total += co_await one();
}

TEST_F(Tasks, AwaitsOfTasksThatEndAtOnceDoNotGrowTheStack) {
    auto total = std::make_shared<int>(0);
    // If each finished child resumed its awaiter from a nested call, 100,000 of them would pile up
    // on the stack.
    scope.spawn(sumOfOnes(total, 100'000));
    runtime.settle();
    EXPECT_EQ(*total, 100'000);
}

Task<void> sleeper(Journal journal, MainLoop* loop, Clock::Duration duration, std::string name) {
    co_await sleepFor(duration);
    journal->push_back(loop->isMainThread() ? name : name + " off the loop");
}

TEST_F(Tasks, SleepsWakeAtTheirDeadlineOnTheLoopsMonotonicClock) {
    auto journal = newJournal();
    scope.spawn(sleeper(journal, &loop, 2s, "two seconds"));
    scope.spawn(sleeper(journal, &loop, 1s, "one second"));
    scope.spawn(sleeper(journal, &loop, 0s, "no time"));
    runtime.settle();
    EXPECT_EQ(*journal, Strings{"no time"});

    // Stops 1 ms short of the first deadline; the next step reaches 1 s and the one after it 2 s.
    advance(999ms);
    EXPECT_EQ(journal->size(), 1u);
    advance(1ms);
    advance(1s);
    EXPECT_EQ(*journal, (Strings{"no time", "one second", "two seconds"}));
}

// Catching Cancelled doesn't clear the cancellation: the task goes on, but its second sleep throws
// Cancelled again, which ends it outside the handler.
Task<void> cancellableSleeps(Journal journal) {
    try {
        co_await sleepFor(10s);
        journal->push_back("woke");
    } catch (const Cancelled&) {
        journal->push_back("cancelled");
    }
    journal->push_back("runs on");
    // A wait begun once cancelled ends at once.
    co_await sleepFor(10s);
    journal->push_back("not reached");
}

Task<void> pause(Journal journal) {
    co_await sleepFor(1s);
    journal->push_back("child went on");
}

// The child doesn't catch Cancelled, so it passes through the co_await to this handler.
Task<void> awaitSleepingChild(Journal journal) {
    try {
        co_await pause(journal);
    } catch (const Cancelled&) {
        journal->push_back("child cancelled");
    }
}

TEST_F(Tasks, CancellationWakesASleepAtOnceWithCancelled) {
    auto journal = newJournal();
    auto handle = scope.spawn(cancellableSleeps(journal));
    runtime.settle();
    EXPECT_FALSE(handle.isDone());

    handle.cancel();
    runtime.settle();
    EXPECT_EQ(*journal, (Strings{"cancelled", "runs on"}));
    EXPECT_TRUE(handle.isDone());
    EXPECT_TRUE(failures.empty());  // a cancelled task is no failure
    handle.cancel();                // after the end: nothing

    // Cancelled before it starts, it runs up to its first wait, which ends at once.
    journal->clear();
    scope.spawn(cancellableSleeps(journal)).cancel();
    runtime.settle();
    EXPECT_EQ(*journal, (Strings{"cancelled", "runs on"}));

    // An awaited task is cancelled with its awaiter; the scope cancels all its tasks.
    journal->clear();
    scope.spawn(awaitSleepingChild(journal));
    scope.spawn(awaitSleepingChild(journal));
    runtime.settle();
    scope.cancel();
    runtime.settle();
    EXPECT_EQ(*journal, (Strings{"child cancelled", "child cancelled"}));
    EXPECT_EQ(scope.size(), 0u);
    advance(10s);
    EXPECT_EQ(journal->size(), 2u);
}

TEST_F(Tasks, OfTheTimerAndTheCancellationTheFirstToComeWins) {
    auto journal = newJournal();
    // The deadline has passed, but the timer has not run yet when the cancellation comes.
    auto first = scope.spawn(awaitSleepingChild(journal));
    runtime.settle();
    // Only the clock moves; the loop isn't run, so the timer is due but hasn't fired.
    clock.advance(1s);
    first.cancel();
    runtime.settle();
    EXPECT_EQ(*journal, Strings{"child cancelled"});

    // The timer has run: a later cancellation changes nothing.
    journal->clear();
    auto second = scope.spawn(awaitSleepingChild(journal));
    runtime.settle();
    advance(1s);
    second.cancel();
    runtime.settle();
    EXPECT_EQ(*journal, Strings{"child went on"});

    // From another thread, racing the timer: the task resumes exactly once, either way.
    for (int round = 0; round < 200; ++round) {
        journal->clear();
        auto handle = scope.spawn(awaitSleepingChild(journal));
        runtime.settle();
        std::thread canceller([handle] { handle.cancel(); });
        advance(1s);
        canceller.join();
        runtime.settle();
        // Which entry it is depends on the race; two entries or none would point to a double or a
        // lost resume.
        ASSERT_EQ(journal->size(), 1u) << "round " << round;
    }
}

Task<void> detachedWork(Journal journal, MainLoop* loop) {
    // Taken before the first wait, while the task is on the loop, so it is the loop's thread.
    auto mainThread = std::this_thread::get_id();
    auto whereItRuns = [] { return std::this_thread::get_id(); };
    auto workThread = co_await detached(whereItRuns);
    journal->push_back(workThread != mainThread ? "worked off the loop" : "worked on the loop");
    journal->push_back(loop->isMainThread() ? "resumed on the loop" : "resumed elsewhere");

    // Thrown on the pool, but it comes out of the co_await below, in the task.
    auto fail = []() -> int { throw std::runtime_error("disk full"); };
    try {
        co_await detached(fail);
    } catch (const std::runtime_error& error) {
        journal->push_back(error.what());
    }

    // Work, waits and tasks in turn: one settle sees them all through.
    for (int step = 0; step < 3; ++step) {
        // Work that accepts a token is handed one; -1 would show in the journal as "step -1" if it
        // were cancelled.
        auto compute = [step](const CancellationToken& token) { return token.isCancelled() ? -1 : step; };
        auto value = co_await detached(compute);
        co_await sleepFor(0s);
        co_await record(journal, "step " + std::to_string(value));
    }
    auto nothing = [] {};
    co_await detached(nothing);
    journal->push_back("done");
}

TEST_F(Tasks, DetachedWorkRunsOnThePoolAndResumesTheTaskOnTheLoop) {
    auto journal = newJournal();
    scope.spawn(detachedWork(journal, &loop));
    runtime.settle();
    EXPECT_EQ(*journal, (Strings{"worked off the loop", "resumed on the loop", "disk full", "step 0", "step 1",
                                 "step 2", "done"}));
    EXPECT_TRUE(failures.empty());
}

// The two gates fix the order: `started` tells the test that the work is running, and `release`
// holds it there. The token is read after the release, so the test decides whether the
// cancellation comes before or after that read.
Task<void> blockedWork(Journal journal, std::shared_ptr<Gate> started, std::shared_ptr<Gate> release,
                       std::shared_ptr<std::atomic<bool>> sawCancellation) {
    auto work = [started, release, sawCancellation](const CancellationToken& token) {
        started->open();
        EXPECT_TRUE(release->wait());
        *sawCancellation = token.isCancelled();
        return 1;
    };
    try {
        co_await detached(work);
        journal->push_back("result");
    } catch (const Cancelled&) {
        journal->push_back("cancelled");
    }
}

TEST_F(Tasks, CancelledDetachedWorkResumesTheTaskAtOnceAndItsResultIsDropped) {
    auto journal = newJournal();
    auto started = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    auto sawCancellation = std::make_shared<std::atomic<bool>>(false);
    auto handle = scope.spawn(blockedWork(journal, started, release, sawCancellation));
    loop.runUntilIdle();
    ASSERT_TRUE(started->wait());

    handle.cancel();
    loop.runUntilIdle();  // the work still blocks
    EXPECT_EQ(*journal, Strings{"cancelled"});

    release->open();
    runtime.settle();
    EXPECT_EQ(*journal, Strings{"cancelled"});
    EXPECT_TRUE(sawCancellation->load());

    // The work ends first: a cancellation before the task resumes changes nothing.
    journal->clear();
    *sawCancellation = false;
    // Both gates are still open from the first part, so this work runs through without stopping.
    auto second = scope.spawn(blockedWork(journal, started, release, sawCancellation));
    loop.runUntilIdle();
    // The work has finished but the loop hasn't run since, so the task is not yet resumed when the
    // cancellation comes.
    runtime.pool().waitUntilIdle();
    second.cancel();
    runtime.settle();
    EXPECT_EQ(*journal, Strings{"result"});
    EXPECT_FALSE(sawCancellation->load());
}

// Its tasks use its members after every wait: run once it is gone, they would read freed memory.
class Panel {
public:
    explicit Panel(Journal journal) : journal_(std::move(journal)) {}

    // Reaches journal_ through `this`, which doesn't keep the panel alive; ownedBy() at the spawn
    // is what stops the body once the panel is gone.
    Task<void> refresh(std::shared_ptr<Gate> release) {
        journal_->push_back("refresh");
        co_await sleepFor(1s);
        journal_->push_back("slept");
        auto work = [release] { EXPECT_TRUE(release->wait()); };
        co_await detached(work);
        journal_->push_back("worked");
        co_await pause(journal_);
        journal_->push_back("done");
    }

private:
    Journal journal_;
};

TEST_F(Tasks, ATaskWhoseOwnerIsGoneEndsAtItsNextResume) {
    struct Case {
        std::string ownerGoes;  // the step after which the owner is destroyed
        Strings journal;
    };
    // Each journal stops at the last entry written before the owner went. In the child's case
    // "child went on" is missing too, so the ownership also stops awaited tasks. "never" matches
    // no step, so that panel lives throughout.
    const std::vector<Case> cases = {
        {"before the start", {}},
        {"during the sleep", {"refresh"}},
        {"during the work", {"refresh", "slept"}},
        {"during the child's sleep", {"refresh", "slept", "worked"}},
        {"never", {"refresh", "slept", "worked", "child went on", "done"}},
    };
    for (const auto& test : cases) {
        auto journal = newJournal();
        auto release = std::make_shared<Gate>();
        auto panel = std::make_shared<Panel>(journal);
        auto handle = scope.spawn(panel->refresh(release).ownedBy(panel));
        // Drops the owner while the task is suspended or not yet started, then does what would
        // resume it. For "during the work", the panel goes after "slept"; opening the gate then
        // resumes the task, which ends without "worked".
        auto step = [&](const std::string& name, auto&& go) {
            if (test.ownerGoes == name) panel.reset();
            go();
        };
        step("before the start", [&] { loop.runUntilIdle(); });
        step("during the sleep", [&] {
            clock.advance(1s);
            loop.runUntilIdle();  // not settle(): the work blocks until it is released
        });
        step("during the work", [&] {
            release->open();
            runtime.settle();
        });
        step("during the child's sleep", [&] { advance(1s); });
        EXPECT_EQ(*journal, test.journal) << test.ownerGoes;
        EXPECT_TRUE(handle.isDone()) << test.ownerGoes;  // ended, not left suspended
    }
    EXPECT_TRUE(failures.empty());
}

// The probe lives in the coroutine frame, so "released" without "resumed" means that the frame was
// destroyed while suspended.
Task<void> holdWhileSleeping(Journal journal) {
    Probe probe{journal};
    co_await sleepFor(1s);
    journal->push_back("resumed");
}

Task<void> holdWhileWorking(Journal journal, std::shared_ptr<Gate> release) {
    Probe probe{journal};
    auto work = [release] { EXPECT_TRUE(release->wait()); };
    co_await detached(work);
    journal->push_back("resumed");
}

// Destroying this frame also destroys the child's, so it accounts for two "released" entries.
Task<void> holdWhileAwaiting(Journal journal) {
    Probe probe{journal};
    co_await holdWhileSleeping(journal);
    journal->push_back("resumed");
}

// Takes the address of the test's pointer because the scope has to be destroyed from inside its
// own running task.
Task<void> closeOwnScope(Journal journal, std::unique_ptr<TaskScope>* own) {
    Probe probe{journal};
    own->reset();
    journal->push_back("closed its scope");
    co_await sleepFor(1s);
    journal->push_back("resumed");
}

TEST_F(Tasks, DestroyingTheScopeDestroysItsSuspendedTasksWithoutResumingThem) {
    auto journal = newJournal();
    auto release = std::make_shared<Gate>();
    auto owned = std::make_unique<TaskScope>(runtime);
    owned->spawn(holdWhileSleeping(journal));
    owned->spawn(holdWhileAwaiting(journal));
    auto cancelled = owned->spawn(holdWhileSleeping(journal));
    owned->spawn(holdWhileWorking(journal, release));
    loop.runUntilIdle();
    cancelled.cancel();  // its resume is queued
    release->open();
    runtime.pool().waitUntilIdle();            // so is the working task's
    owned->spawn(holdWhileSleeping(journal));  // not started yet

    owned.reset();
    // One each from the sleeping, cancelled and working tasks and two from the awaiting one. The
    // task that never started has made no probe, so it adds none.
    EXPECT_EQ(*journal, Strings(5, "released"));
    advance(1s);
    EXPECT_EQ(journal->size(), 5u);
    EXPECT_TRUE(cancelled.isDone());

    // A task may destroy its own scope: it runs on to its next suspension, then goes.
    journal->clear();
    owned = std::make_unique<TaskScope>(runtime);
    owned->spawn(closeOwnScope(journal, &owned));
    runtime.settle();
    advance(1s);
    EXPECT_EQ(*journal, (Strings{"closed its scope", "released"}));
}

// When each question of a poll came, in milliseconds on the loop's clock, and what the poll answered.
struct Polled {
    std::vector<int64_t> askedAt;
    std::optional<bool> answer;
    bool cancelled = false;
};

// Takes plain pointers, so `polled` and `clock` have to outlive the task. `trueFrom` counts from
// one: with 3, the third question is the first answered yes.
Task<void> pollFor(Polled* polled, ManualClock* clock, Clock::Duration limit, Clock::Duration every, size_t trueFrom) {
    const auto start = clock->monotonicNow();
    auto done = [polled, clock, start, trueFrom] {
        // Recorded before the count is compared, so the question being asked is included.
        polled->askedAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow() - start).count());
        return polled->askedAt.size() >= trueFrom;
    };
    try {
        polled->answer = co_await pollUntil(limit, every, done);
    } catch (const Cancelled&) {
        polled->cancelled = true;
    }
}

TEST_F(Tasks, APollAsksAtOnceThenAtEachIntervalUntilYesOrALastQuestionAtTheLimit) {
    // More questions than any case here asks: the longest run has 5.
    constexpr size_t never = 1000;
    struct Case {
        const char* name;
        Clock::Duration limit;
        Clock::Duration every;
        size_t trueFrom;  // the question answered yes first
        std::vector<int64_t> askedAt;
        bool answer;
    };
    // In the 120 ms case the question at 100 is still inside the limit, so another interval passes
    // and the last one comes at 150.
    const std::vector<Case> cases = {
        {"yes at once: no wait", 1s, 50ms, 1, {0}, true},
        {"yes at the third question", 1s, 50ms, 3, {0, 50, 100}, true},
        {"never yes: the last question at the limit", 200ms, 50ms, never, {0, 50, 100, 150, 200}, false},
        {"a limit between two questions: the last one past it", 120ms, 50ms, never, {0, 50, 100, 150}, false},
        {"yes at the last question", 200ms, 50ms, 5, {0, 50, 100, 150, 200}, true},
        {"no time at all: one question", 0ms, 50ms, never, {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polled polled;
        scope.spawn(pollFor(&polled, &clock, c.limit, c.every, c.trueFrom));
        runtime.settle();
        // Steps of 10 ms put the clock on each 50 ms question exactly. The 100 steps cover 1 s and
        // keep a poll that never answers from looping for ever.
        for (int step = 0; step < 100 && !polled.answer; ++step) advance(10ms);
        EXPECT_EQ(polled.askedAt, c.askedAt);
        EXPECT_EQ(polled.answer, std::optional(c.answer));
    }

    // Cancelled between two questions, it wakes at once and asks no more.
    Polled polled;
    auto handle = scope.spawn(pollFor(&polled, &clock, 1s, 50ms, never));
    runtime.settle();
    // 60 ms in all: questions at 0 and 50, with the next not due until 100.
    for (int step = 0; step < 6; ++step) advance(10ms);
    handle.cancel();
    runtime.settle();
    EXPECT_TRUE(polled.cancelled);
    EXPECT_FALSE(polled.answer.has_value());
    advance(1s);
    EXPECT_EQ(polled.askedAt, (std::vector<int64_t>{0, 50}));
    EXPECT_TRUE(failures.empty());
}

}  // namespace
