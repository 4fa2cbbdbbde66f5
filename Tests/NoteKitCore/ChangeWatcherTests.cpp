#include "NoteKitCore/Store/ChangeWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "NoteKitCore/Store/WatchWindow.h"
#include "Platform/SQLiteDatabase.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Recorder.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// Records the time of each call of `onQuiet`.
std::function<void()> recordingCalls(Recorder<Date>& calls) {
    return [&calls] { calls.add(Date::now()); };
}

void append(const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << "x"; }

// Writes to the file and waits until the watcher has taken the write in; gives the new end of the quiet period.
Date writeAndWaitForArm(ChangeWatcher& watcher, const std::filesystem::path& path) {
    auto before = watcher.quiet().armedUntil();
    append(path);
    std::optional<Date> after;
    EXPECT_TRUE(eventually([&] {
        after = watcher.quiet().armedUntil();
        return after && after != before;
    }));
    return after.value_or(Date{});
}

// Long enough that a loaded machine never stalls a whole quiet period between two steps of a test that
// must land inside one.
constexpr double quietPeriod = 3.0;

size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST(ChangeQuiet, DecidesWhetherAPollIsDue) {
    Date armedAt{100};
    ChangeQuiet quiet(10, 60);
    EXPECT_EQ(quiet, ChangeQuiet(10, 60));
    quiet.fileEvent(armedAt);
    EXPECT_EQ(quiet.armedUntil(), Date{110});
    EXPECT_FALSE(quiet.pollDue(Date{109}, std::nullopt));
    EXPECT_TRUE(quiet.pollDue(Date{110}, std::nullopt));
    EXPECT_FALSE(quiet.armedUntil());
    EXPECT_FALSE(quiet.pollDue(Date{110}, std::nullopt));

    quiet.markFallback();
    EXPECT_TRUE(quiet.fallback());
    struct Case {
        std::optional<Date> lastPoll;
        bool due;
    } cases[] = {{Date{1000 - 59}, false}, {Date{1000 - 60}, true}, {std::nullopt, true}};
    for (const auto& c : cases) EXPECT_EQ(quiet.pollDue(Date{1000}, c.lastPoll), c.due);
}

TEST(WatchWindow, BoundsTheLowerDateOfAChangeQuery) {
    Date now{1'000'000};
    double day = 86'400;
    EXPECT_EQ(WatchWindow::since(now.adding(-3 * day), now, day), now.adding(-day));
    EXPECT_EQ(WatchWindow::since(now.adding(-3600), now, day), now.adding(-3600));
    EXPECT_FALSE(WatchWindow::since(std::nullopt, now, day));
}

TEST(ChangeWatcher, CallsOnceAQuietPeriodAfterTheLastWriteOfABurst) {
    ScratchFolder scratch("watcher-burst");
    const auto& dir = scratch.path();
    auto wal = dir / "NoteStore.sqlite-wal";
    append(wal);
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, 60, recordingCalls(calls));
    watcher.start();
    ASSERT_TRUE(eventually([&] { return !watcher.quiet().fallback(); }));

    // Each further write comes a moment after the one before, far inside the quiet period it started.
    auto armed = writeAndWaitForArm(watcher, wal);
    for (int i = 0; i < 2; ++i) {
        auto previous = armed;
        ASSERT_TRUE(eventually([&] { return Date::now() >= previous.adding(0.2 - quietPeriod); }));
        armed = writeAndWaitForArm(watcher, wal);
    }
    auto last = armed;

    auto times = calls.waitForCount(1);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0].secondsSinceReferenceDate, last.secondsSinceReferenceDate - 0.01);
    watcher.stop();
    watcher.quiet();
    EXPECT_EQ(calls.values().size(), 1u);
}

TEST(ChangeWatcher, StopDuringAQuietPeriodSuppressesTheCallAndStartResumesWatching) {
    ScratchFolder scratch("watcher-stop");
    const auto& dir = scratch.path();
    auto wal = dir / "NoteStore.sqlite-wal";
    append(wal);
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, quietPeriod, 60, recordingCalls(calls));
    auto baseline = openDescriptors();
    watcher.start();
    auto armedUntil = writeAndWaitForArm(watcher, wal);
    auto watching = openDescriptors();
    watcher.stop();
    watcher.quiet();
    EXPECT_EQ(openDescriptors(), baseline);
    // Past the cancelled deadline, anything due has run once the queue has drained twice.
    ASSERT_TRUE(eventually([&] { return Date::now() >= armedUntil.adding(0.5); }));
    watcher.quiet();
    watcher.quiet();
    EXPECT_EQ(calls.values().size(), 0u);

    watcher.start();
    watcher.start();
    watcher.quiet();
    EXPECT_EQ(openDescriptors(), watching);
    writeAndWaitForArm(watcher, wal);
    EXPECT_EQ(calls.waitForCount(1).size(), 1u);
}

TEST(ChangeWatcher, PollsWhileTheFileIsMissingAndWatchesItOnceItExists) {
    ScratchFolder scratch("watcher-missing");
    const auto& dir = scratch.path();
    auto wal = dir / "NoteStore.sqlite-wal";
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, 0.05, 0.1, recordingCalls(calls));
    auto started = Date::now();
    watcher.start();
    EXPECT_TRUE(watcher.quiet().fallback());
    auto times = calls.waitForCount(3);
    ASSERT_GE(times.size(), 3u);
    EXPECT_GE(times[0].timeIntervalSince(started), 0.09);

    append(wal);
    ASSERT_TRUE(eventually([&] { return !watcher.quiet().fallback(); }));
    auto polls = calls.values().size();
    writeAndWaitForArm(watcher, wal);
    EXPECT_GE(calls.waitForCount(polls + 1).size(), polls + 1);
}

TEST(ChangeWatcher, FollowsTheLogWhenSQLiteDeletesOrReplacesIt) {
    ScratchFolder scratch("watcher-replaced");
    const auto& dir = scratch.path();
    auto wal = dir / "NoteStore.sqlite-wal";
    append(wal);
    Recorder<Date> calls;
    ChangeWatcher watcher(wal, 0.05, 0.1, recordingCalls(calls));
    watcher.start();
    ASSERT_TRUE(eventually([&] { return !watcher.quiet().fallback(); }));

    // Replaced by another file under the same name: the new one is watched at once.
    auto replacement = dir / "replacement";
    append(replacement);
    std::filesystem::rename(replacement, wal);
    ASSERT_TRUE(eventually([&] { return calls.values().size() >= 1; }));
    writeAndWaitForArm(watcher, wal);
    EXPECT_EQ(calls.waitForCount(2).size(), 2u);
    EXPECT_FALSE(watcher.quiet().fallback());

    std::filesystem::remove(wal);
    ASSERT_TRUE(eventually([&] { return watcher.quiet().fallback(); }));

    // SQLite deletes the log when the last connection closes and makes a new one at the next write:
    // after polling while it is missing, the new log is watched.
    auto database = (dir / "NoteStore.sqlite").string();
    auto writeRow = [&] {
        SQLiteDatabase db(database, {.statementsAtOpen = {"PRAGMA journal_mode=WAL"}});
        db.write([](SQLiteConnection& c) {
            c.execute("CREATE TABLE IF NOT EXISTS t (x)");
            c.execute("INSERT INTO t VALUES (1)");
        });
        ASSERT_TRUE(eventually([&] { return !watcher.quiet().fallback(); }));
        auto before = watcher.quiet().armedUntil();
        db.write([](SQLiteConnection& c) { c.execute("INSERT INTO t VALUES (2)"); });
        EXPECT_TRUE(eventually([&] { return watcher.quiet().armedUntil() != before; }));
    };
    writeRow();
    EXPECT_FALSE(std::filesystem::exists(wal));
    ASSERT_TRUE(eventually([&] { return watcher.quiet().fallback(); }));
    writeRow();
}
