/*
 * Checks that ChangeWatcher reports changes of a database log once writing has paused, and that it
 * polls while the log is missing. Files and their events are real, but time comes from a
 * ManualClock, so the tests wait with eventually() for an event to arrive and then move the clock
 * by exact amounts. The state is read through quiet(): the end of the current quiet period and
 * whether the watcher has fallen back to polling. ChangeQuiet and WatchWindow, which hold the
 * rules on time, are tested without files.
 */
#include "NoteKitCore/Store/ChangeWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "NoteKitCore/Store/WatchWindow.h"
#include "Platform/SQLiteDatabase.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/Recorder.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// Records the time of each call of `onQuiet`.
std::function<void()> recordingCalls(Recorder<Date>& calls, Clock& clock) {
    // Keeps references, so the recorder and the clock must outlive the watcher; the tests declare
    // them before it.
    return [&calls, &clock] { calls.add(clock.now()); };
}

// Creates the file if it is missing, which is how the tests make the log in the first place.
void append(const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << "x"; }

// Writes to the file and waits until the watcher has taken the write in; gives the new end of the quiet period.
Date writeAndWaitForArm(ChangeWatcher& watcher, const std::filesystem::path& path) {
    // Read before the write: read afterwards, it could already hold the new end, and the wait
    // would see no change. Two writes at the same clock time give the same end too, so the clock
    // must move between calls.
    auto before = watcher.quiet().armedUntil();
    append(path);
    std::optional<Date> after;
    EXPECT_TRUE(eventually([&] {
        after = watcher.quiet().armedUntil();
        return after && after != before;
    }));
    return after.value_or(Date{});
}

// Moves the clock and lets the watcher's queue run what came due.
void advance(ManualClock& clock, ChangeWatcher& watcher, double seconds) {
    // The clock has to move first; the call of quiet() then returns after the queue has handled
    // the new time.
    clock.advance(seconds);
    watcher.quiet();
}

constexpr double quietPeriod = 3.0;
constexpr double pollInterval = 60.0;

// The iterator's own descriptor is in the count as well, so the result is of use only in
// comparison with another call.
size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST(ChangeQuiet, DecidesWhetherAPollIsDue) {
    Date armedAt{100};
    // A quiet period of 10 seconds and a poll interval of 60.
    ChangeQuiet quiet(10, 60);
    EXPECT_EQ(quiet, ChangeQuiet(10, 60));
    quiet.fileEvent(armedAt);
    EXPECT_EQ(quiet.armedUntil(), Date{110});
    EXPECT_FALSE(quiet.pollDue(Date{109}, std::nullopt));
    // The end itself counts as due, and the answer uses it up: the same question right after gives
    // false.
    EXPECT_TRUE(quiet.pollDue(Date{110}, std::nullopt));
    EXPECT_FALSE(quiet.armedUntil());
    EXPECT_FALSE(quiet.pollDue(Date{110}, std::nullopt));

    quiet.markFallback();
    EXPECT_TRUE(quiet.fallback());
    struct Case {
        std::optional<Date> lastPoll;
        bool due;
    } cases[] = {{Date{1000 - 59}, false}, {Date{1000 - 60}, true}, {std::nullopt, true}};
    // No file event is pending any more, so the time since the last poll decides: 59 seconds are
    // too few, 60 are enough, and no earlier poll means due at once.
    for (const auto& c : cases) EXPECT_EQ(quiet.pollDue(Date{1000}, c.lastPoll), c.due);
}

TEST(WatchWindow, BoundsTheLowerDateOfAChangeQuery) {
    Date now{1'000'000};
    double day = 86'400;
    // Three days back is cut to the one-day limit, an hour back is kept, and no date stays no
    // date.
    EXPECT_EQ(WatchWindow::since(now.adding(-3 * day), now, day), now.adding(-day));
    EXPECT_EQ(WatchWindow::since(now.adding(-3600), now, day), now.adding(-3600));
    EXPECT_FALSE(WatchWindow::since(std::nullopt, now, day));
}

TEST(ChangeWatcher, CallsOnceAQuietPeriodAfterTheLastWriteOfABurst) {
    ScratchFolder scratch("watcher-burst");
    auto wal = scratch.path() / "NoteStore.sqlite-wal";
    append(wal);
    ManualClock clock;
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, pollInterval, recordingCalls(calls, clock), clock);
    watcher.start();
    ASSERT_FALSE(watcher.quiet().fallback());

    // Each further write comes inside the quiet period that the one before started.
    auto started = clock.now();
    // The writes come at 0, 2 and 4 seconds, so the end moves from 3 to 5 to 7 and the call is due
    // at 7.
    EXPECT_EQ(writeAndWaitForArm(watcher, wal), started.adding(quietPeriod));
    advance(clock, watcher, 2);
    writeAndWaitForArm(watcher, wal);
    advance(clock, watcher, 2);
    auto last = writeAndWaitForArm(watcher, wal);
    EXPECT_EQ(last, started.adding(4 + quietPeriod));
    advance(clock, watcher, quietPeriod - 0.001);
    EXPECT_TRUE(calls.values().empty());

    advance(clock, watcher, 0.001);
    EXPECT_EQ(calls.values(), std::vector<Date>{last});
    advance(clock, watcher, 10 * quietPeriod);
    EXPECT_EQ(calls.values().size(), 1u);
}

TEST(ChangeWatcher, StopDuringAQuietPeriodSuppressesTheCallAndStartResumesWatching) {
    ScratchFolder scratch("watcher-stop");
    auto wal = scratch.path() / "NoteStore.sqlite-wal";
    append(wal);
    ManualClock clock;
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, pollInterval, recordingCalls(calls, clock), clock);
    // Taken before start(), so that stop() can be shown to give back what start() opened.
    auto baseline = openDescriptors();
    watcher.start();
    writeAndWaitForArm(watcher, wal);
    auto watching = openDescriptors();
    watcher.stop();
    // Lets the queue finish the stop before the descriptors are counted.
    watcher.quiet();
    EXPECT_EQ(openDescriptors(), baseline);
    advance(clock, watcher, 2 * quietPeriod);
    EXPECT_TRUE(calls.values().empty());

    watcher.start();
    // A second start changes nothing: the descriptor count stays the same, and one write still
    // gives one call.
    watcher.start();
    watcher.quiet();
    EXPECT_EQ(openDescriptors(), watching);
    writeAndWaitForArm(watcher, wal);
    advance(clock, watcher, quietPeriod);
    EXPECT_EQ(calls.values().size(), 1u);
}

TEST(ChangeWatcher, PollsWhileTheFileIsMissingAndWatchesItOnceItExists) {
    ScratchFolder scratch("watcher-missing");
    auto wal = scratch.path() / "NoteStore.sqlite-wal";
    ManualClock clock;
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, pollInterval, recordingCalls(calls, clock), clock);
    auto started = clock.now();
    watcher.start();
    EXPECT_TRUE(watcher.quiet().fallback());
    // The first poll comes a full interval after the start, not at once: nothing at 59 seconds,
    // then calls at 60 and 120.
    advance(clock, watcher, pollInterval - 1);
    EXPECT_TRUE(calls.values().empty());
    advance(clock, watcher, 1);
    advance(clock, watcher, pollInterval);
    EXPECT_EQ(calls.values(), (std::vector<Date>{started.adding(pollInterval), started.adding(2 * pollInterval)}));

    // The next poll finds the file, watches it and still calls for what happened before.
    append(wal);
    advance(clock, watcher, pollInterval);
    EXPECT_FALSE(watcher.quiet().fallback());
    EXPECT_EQ(calls.values().size(), 3u);
    // Five more intervals without a call show that polling has ended now that the file is watched.
    advance(clock, watcher, 5 * pollInterval);
    EXPECT_EQ(calls.values().size(), 3u);
    writeAndWaitForArm(watcher, wal);
    advance(clock, watcher, quietPeriod);
    EXPECT_EQ(calls.values().size(), 4u);
}

TEST(ChangeWatcher, FollowsTheLogWhenSQLiteDeletesOrReplacesIt) {
    ScratchFolder scratch("watcher-replaced");
    const auto& dir = scratch.path();
    auto wal = dir / "NoteStore.sqlite-wal";
    append(wal);
    ManualClock clock;
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, pollInterval, recordingCalls(calls, clock), clock);
    watcher.start();
    ASSERT_FALSE(watcher.quiet().fallback());

    // Replaced by another file under the same name: the new one is watched at once, and the
    // replacement counts as a change.
    auto replacement = dir / "replacement";
    append(replacement);
    // Read before the rename for the same reason as in writeAndWaitForArm.
    auto before = watcher.quiet().armedUntil();
    std::filesystem::rename(replacement, wal);
    ASSERT_TRUE(eventually([&] { return watcher.quiet().armedUntil() != before; }));
    advance(clock, watcher, quietPeriod);
    EXPECT_EQ(calls.values().size(), 1u);
    writeAndWaitForArm(watcher, wal);
    advance(clock, watcher, quietPeriod);
    EXPECT_EQ(calls.values().size(), 2u);
    EXPECT_FALSE(watcher.quiet().fallback());

    std::filesystem::remove(wal);
    // The deletion is noticed from its event; the clock does not move here.
    ASSERT_TRUE(eventually([&] { return watcher.quiet().fallback(); }));

    // SQLite deletes the log when the last connection closes and makes a new one at the next write:
    // after polling while it is missing, the new log is watched.
    auto database = (dir / "NoteStore.sqlite").string();
    // The first write creates the log, the poll finds it, and the second write shows that it is
    // watched. The database closes at the end of the call, which deletes the log again. A failed
    // ASSERT leaves just this lambda.
    auto writeRow = [&] {
        SQLiteDatabase db(database, {.statementsAtOpen = {"PRAGMA journal_mode=WAL"}});
        db.write([](SQLiteConnection& c) {
            c.execute("CREATE TABLE IF NOT EXISTS t (x)");
            c.execute("INSERT INTO t VALUES (1)");
        });
        advance(clock, watcher, pollInterval);
        ASSERT_FALSE(watcher.quiet().fallback());
        auto armed = watcher.quiet().armedUntil();
        db.write([](SQLiteConnection& c) { c.execute("INSERT INTO t VALUES (2)"); });
        EXPECT_TRUE(eventually([&] { return watcher.quiet().armedUntil() != armed; }));
    };
    writeRow();
    EXPECT_FALSE(std::filesystem::exists(wal));
    ASSERT_TRUE(eventually([&] { return watcher.quiet().fallback(); }));
    // The second round starts from a log deleted by SQLite itself and must go the same way, which
    // is why the table is created only if it does not exist.
    writeRow();
}
