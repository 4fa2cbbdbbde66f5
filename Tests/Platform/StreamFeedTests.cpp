/*
 * Runs StreamFeed readers as tasks on a loop the test thread drives, while the streams they read
 * produce their events elsewhere. readAll() journals each event and how the reading ended, so the
 * tests compare plain lists of strings. heldStream() keeps a stream from ending until a gate
 * opens, which lets a test look at the moment when the reader has gone and the stream is still
 * stopping. Nothing resumes unless the loop is run, so the tests pump it through runUntil() or
 * runUntilIdle().
 */
#include "Platform/Tasks/StreamFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskScope.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// Distinct from Cancelled, so the journal can tell a feed that was cancelled from a reading task
// that was.
struct Stopped : std::exception {
    const char* what() const noexcept override { return "stopped"; }
};
using Feed = StreamFeed<std::string, Stopped>;
using Stream = Feed::Stream;
using Strings = std::vector<std::string>;
using Journal = std::shared_ptr<Strings>;

Task<void> readAll(std::shared_ptr<Feed> feed, Journal journal) {
    // Stopped derives from std::exception, so its handler has to come before the general one, or a
    // stop would be journalled as a failure.
    try {
        while (auto event = co_await feed->next()) journal->push_back(*event);
        journal->push_back("end");
    } catch (const Stopped&) {
        journal->push_back("stopped");
    } catch (const Cancelled&) {
        journal->push_back("cancelled");
    } catch (const std::exception& error) {
        journal->push_back(std::string("failed: ") + error.what());
    }
}

// Yields its events, waits until stopped, then until `done` opens (at once without one); `ended` says
// when it has ended.
Stream heldStream(Strings events, std::shared_ptr<Gate> done, std::shared_ptr<std::atomic<bool>> ended) {
    return Stream([=](Stream::Sink& sink) {
        for (const auto& event : events) sink.yield(event);
        auto stopped = std::make_shared<Gate>();
        sink.onCancel([stopped] { stopped->open(); });
        // wait() may return false before the gate opens, so it is called again until it reports
        // true.
        while (!stopped->wait()) {
        }
        sink.onCancel(nullptr);
        if (done) done->wait();
        *ended = true;
    });
}

class StreamFeeds : public ::testing::Test {
protected:
    // Runs the loop before each check, since the reader can only make progress on this thread.
    bool runUntil(const std::function<bool()>& condition) {
        return eventually([&] {
            loop.runUntilIdle();
            return condition();
        });
    }

    MainLoop loop;
    TaskRuntime runtime{loop};
    TaskScope scope{runtime};
    Journal journal = std::make_shared<Strings>();
};

}  // namespace

TEST_F(StreamFeeds, HandEachEventToTheTaskThenTheEndOrTheErrorWhileThePoolIsBusy) {
    struct Case {
        bool fails;
        Strings journal;
    };
    auto release = std::make_shared<Gate>();
    // These two jobs stay blocked through both cases, so the feed has to deliver while they hold
    // their pool threads.
    for (int i = 0; i < 2; ++i) runtime.pool().submit([release] { release->wait(); });
    for (const auto& c : {Case{false, {"一", "二", "end"}}, Case{true, {"一", "二", "failed: 断了"}}}) {
        journal->clear();
        auto fails = c.fails;
        scope.spawn(readAll(std::make_shared<Feed>(runtime, Stream([fails](Stream::Sink& sink) {
                                                       sink.yield("一");
                                                       sink.yield("二");
                                                       if (fails) throw std::runtime_error("断了");
                                                   })),
                            journal));
        EXPECT_TRUE(runUntil([&] { return scope.size() == 0; }));
        EXPECT_EQ(*journal, c.journal);
    }
    // Opened before settle(), which would otherwise wait on the two blocked jobs.
    release->open();
    runtime.settle();
}

TEST_F(StreamFeeds, ACancelEndsTheWaitAtOnceAndTheStreamStopsOffTheLoop) {
    // Cancelled through the feed, and through the reading task.
    for (bool throughFeed : {true, false}) {
        journal->clear();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<Gate>();
        auto feed = std::make_shared<Feed>(runtime, heldStream({"一"}, done, ended));
        auto reader = scope.spawn(readAll(feed, journal));
        ASSERT_TRUE(runUntil([&] { return journal->size() == 1; }));

        if (throughFeed) feed->cancel();
        else reader.cancel();
        // The reader's frame holds the other reference, so the feed goes with the reader while its
        // stream still waits for `done`.
        feed.reset();
        loop.runUntilIdle();
        EXPECT_EQ(*journal, (Strings{"一", throughFeed ? "stopped" : "cancelled"}));
        EXPECT_TRUE(reader.isDone());
        EXPECT_FALSE(*ended) << "the loop waited for the stream to stop";
        done->open();
        EXPECT_TRUE(runUntil([&] { return ended->load(); }));
    }
}

TEST_F(StreamFeeds, TheRuntimeWaitsAtItsEndForTheFeedsStillStopping) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<Gate>();
    // Started inside the block but joined after it, so it can open the gate while the runtime's
    // destructor is waiting.
    std::optional<std::thread> finisher;
    {
        MainLoop ownLoop;
        TaskRuntime ownRuntime{ownLoop};
        {
            TaskScope ownScope{ownRuntime};
            // The reader goes while it waits: nothing resumes it afterwards.
            ownScope.spawn(readAll(std::make_shared<Feed>(ownRuntime, heldStream({"一"}, done, ended)), journal));
            EXPECT_TRUE(eventually([&] {
                ownLoop.runUntilIdle();
                return journal->size() == 1;
            }));
        }
        ownLoop.runUntilIdle();
        EXPECT_FALSE(*ended);
        // The stream ends only while the runtime is going.
        finisher.emplace([done] { done->open(); });
    }
    finisher->join();
    EXPECT_TRUE(*ended);
    // Neither "end" nor "stopped" follows the event: the reader was destroyed with its scope.
    EXPECT_EQ(*journal, Strings{"一"});
}
