// The end of a quit that does not end by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/LastResort.h"
#include "Platform/Log.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;
using namespace std::chrono_literals;

// At its deadline the process ends with status 1, its children killed first, and the log has the line
// of the stage the quit was in. What it does then takes no lock: here a thread holds the log's own.
TEST(LastResort, EndsTheProcessAndItsChildrenAtTheDeadlineLoggingWhereTheQuitStood) {
    // Forked as it stands, the scratch folder the same in the process that ends.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("last-resort");
    auto log = scratch.path() / "velloran.log";
    auto childFile = scratch.path() / "child";
    EXPECT_EXIT(
        {
            ChildProcess child({.program = "sleep", .arguments = {"60"}});
            std::ofstream(childFile) << child.pid() << "\n";
            LastResort resort(log);
            resort.arm(200ms, {"第一步没有结束", "第二步没有结束"});
            resort.reached(1);
            // A thread stuck inside the log, holding its lock, as at a quit that hangs.
            struct Stuck : LogSink {
                std::mutex lock;
                void write(const LogEntry&) override {
                    lock.lock();
                    std::this_thread::sleep_for(60s);
                }
            };
            auto stuck = std::make_shared<Stuck>();
            Log::addSink(stuck);
            Log::error("service", "卡住");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    auto lines = readBack(log).value_or("");
    EXPECT_NE(lines.find("\tservice\terror\t第二步没有结束\n"), std::string::npos) << lines;
    auto child = std::stoi(readBack(childFile).value_or("0"));
    // Gone, or a zombie its new parent has yet to reap.
    EXPECT_TRUE(eventually([&] {
        auto stat = readBack("/proc/" + std::to_string(child) + "/stat");
        return !stat || stat->substr(stat->rfind(')') + 2, 1) == "Z";
    }));
}
