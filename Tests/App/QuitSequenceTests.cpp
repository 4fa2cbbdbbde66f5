// The quit's steps in their order, each within its share of one deadline.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/QuitSequence.h"
#include "Platform/Log.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/ManualClock.h"

namespace velloran {
namespace {

struct SequenceBed {
    SequenceBed() { Log::addSink(log); }
    ~SequenceBed() { Log::removeSink(log); }

    // A step that records its mark, in milliseconds after the quit began, and is over at once unless held.
    QuitSequence::Work step(std::string name, bool held = false, std::string undone = {}) {
        return {.run =
                    [this, name, held, undone](Clock::TimePoint by, std::function<void(std::string)> over) {
                        ran.push_back(name + "@" +
                                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(by - began).count()));
                        if (held)
                            pending = std::move(over);
                        else
                            over(undone);
                    },
                .left = [name] { return name + "还没有结束"; }};
    }
    bool logged(std::string_view fragment) const { return log->contains(fragment); }

    ManualClock clock;
    MainLoop loop{clock};
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    Clock::TimePoint began = clock.monotonicNow();
    std::vector<std::string> ran;
    std::function<void(std::string)> pending;
};

TEST(QuitSequence, EachStepEndsByItsMarkAndOneOutOfItsShareIsCutWithWhatItLeftLogged) {
    SequenceBed bed;
    QuitSequence quit(bed.loop,
                      {bed.step("editor", true), bed.step("service"), bed.step("children", false, "1 组子进程已强行结束"),
                       bed.step("archive")},
                      nullptr);
    bool exited = false;
    quit.begin("signal", [&] { exited = true; });
    quit.begin("menu", [] { FAIL() << "a quit begins once"; });
    bed.loop.runUntilIdle();
    EXPECT_EQ(bed.ran, (std::vector<std::string>{"editor@3000"}));

    bed.clock.advance(2.99);
    bed.loop.runUntilIdle();
    EXPECT_EQ(bed.ran.size(), 1u) << "the editor has until its mark";
    bed.clock.advance(0.01);
    bed.loop.runUntilIdle();
    // The marks stand where the shares put them, whenever the steps before ended.
    EXPECT_EQ(bed.ran, (std::vector<std::string>{"editor@3000", "service@5000", "children@6000", "archive@6500"}));
    EXPECT_TRUE(exited);
    EXPECT_TRUE(bed.logged("“编辑器”一步超过它的 3000 毫秒，截断：editor还没有结束"));
    EXPECT_TRUE(bed.logged("“子进程”一步没有做完：1 组子进程已强行结束"));

    // The editor saying it is over after its cut starts nothing again.
    bed.pending({});
    bed.loop.runUntilIdle();
    EXPECT_EQ(bed.ran.size(), 4u);
}

TEST(QuitSequence, StepsOverEarlyEndTheQuitAtOnce) {
    SequenceBed bed;
    QuitSequence quit(bed.loop, {bed.step("editor", true), bed.step("service"), bed.step("children"), bed.step("archive")},
                      nullptr);
    bool exited = false;
    quit.begin("menu", [&] { exited = true; });
    bed.clock.advance(0.4);
    bed.loop.runUntilIdle();
    bed.pending({});
    bed.loop.runUntilIdle();
    EXPECT_TRUE(exited);
    EXPECT_EQ(bed.ran.size(), 4u);
    EXPECT_FALSE(bed.logged("截断"));
    EXPECT_TRUE(bed.logged("退出结束 took=400"));
}

}  // namespace
}  // namespace velloran
