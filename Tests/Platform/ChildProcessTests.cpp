#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/ProcessRunner.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

ProcessRunner::Result shell(const std::string& script, ProcessRunner::Request request = {}) {
    request.program = "sh";
    request.arguments = {"-c", script};
    return ProcessRunner::run(request);
}

// Gone, or a zombie that init has yet to reap: either way no longer running.
bool stoppedRunning(pid_t pid) {
    auto stat = readBack("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto afterName = stat->rfind(')');
    return afterName != std::string::npos && stat->substr(afterName + 2, 1) == "Z";
}

}  // namespace

TEST(ProcessRunner, PassesArgumentsEnvironmentAndFolderWithoutAShell) {
    ScratchFolder scratch("runner");
    auto result = ProcessRunner::run({.program = "printf", .arguments = {"%s|", "a b", "$HOME;*"}});
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "a b|$HOME;*|");

    auto inFolder = shell(R"sh(printf '%s %s' "$VELLORAN_TEST_VALUE" "$(pwd)")sh",
                          {.environment = {{"VELLORAN_TEST_VALUE", "x y"}}, .workingFolder = scratch.path()});
    EXPECT_EQ(inFolder.output, "x y " + std::filesystem::canonical(scratch.path()).string());
}

TEST(ProcessRunner, FeedsInputAndDrainsBothStreamsAtOnce) {
    // Far more than a pipe holds, in every direction: a runner that wrote all input first or read one
    // stream to its end before the other would block with the child.
    std::string input(3'000'000, 'i');
    auto echoed = ProcessRunner::run({.program = "cat", .input = input});
    ASSERT_TRUE(echoed.succeeded());
    EXPECT_EQ(echoed.output, input);

    auto both = shell("head -c 2000000 /dev/zero >&2; head -c 2000000 /dev/zero");
    ASSERT_TRUE(both.succeeded());
    EXPECT_EQ(both.output.size(), 2'000'000u);
    EXPECT_EQ(both.errorOutput.size(), 2'000'000u);

    auto capped = shell("head -c 100000 /dev/zero; echo err >&2", {.outputLimit = 1000});
    EXPECT_TRUE(capped.succeeded());
    EXPECT_EQ(capped.output.size(), 1000u);
    EXPECT_TRUE(capped.outputTruncated);
    EXPECT_EQ(capped.errorOutput, "err\n");
    EXPECT_FALSE(capped.errorOutputTruncated);

    // A child that stops reading its input early is no failure of the runner.
    auto early = shell("head -c 1 >/dev/null; echo done", {.input = std::string(1'000'000, 'x')});
    EXPECT_TRUE(early.succeeded());
    EXPECT_EQ(early.output, "done\n");
}

TEST(ProcessRunner, ReportsExitStatusSignalAndLaunchFailure) {
    EXPECT_EQ(shell("exit 3").exit, (ProcessExit{3, std::nullopt}));
    EXPECT_EQ(shell("kill -KILL $$").exit, (ProcessExit{std::nullopt, SIGKILL}));

    ScratchFolder scratch("runner-launch");
    auto notExecutable = scratch.path() / "script";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        ProcessRunner::Request request;
        int error;
    } cases[] = {
        {{.program = "velloran-no-such-program"}, ENOENT},
        {{.program = scratch.path() / "missing"}, ENOENT},
        {{.program = notExecutable}, EACCES},
        {{.program = "true", .workingFolder = scratch.path() / "missing"}, ENOENT},
    };
    for (const auto& c : cases) {
        auto result = ProcessRunner::run(c.request);
        ASSERT_TRUE(result.launchError) << c.request.program;
        EXPECT_EQ(result.launchError->value(), c.error) << c.request.program;
        EXPECT_FALSE(result.succeeded());
    }
}

TEST(ProcessRunner, TerminatesThenKillsTheWholeGroupPastItsTime) {
    auto terminated = ProcessRunner::run({.program = "sleep", .arguments = {"60"}, .timeout = 50ms});
    EXPECT_TRUE(terminated.timedOut);
    EXPECT_EQ(terminated.exit.signal, SIGTERM);
    EXPECT_FALSE(terminated.succeeded());

    // The shell and its helper ignore SIGTERM; the helper holds standard output open. A slow start
    // that lets SIGTERM in before the trap is set prints nothing; then it is tried with more time.
    ProcessRunner::Result killed;
    for (auto timeout = 50ms; killed.output.empty() && timeout < 60s; timeout *= 4)
        killed = shell("trap '' TERM; sleep 60 & echo $!; wait", {.timeout = timeout, .grace = 50ms});
    EXPECT_TRUE(killed.timedOut);
    EXPECT_EQ(killed.exit.signal, SIGKILL);
    pid_t helper = std::stoi(killed.output);
    EXPECT_TRUE(eventually([&] { return stoppedRunning(helper); }));
}

TEST(ChildProcess, SpeaksOverTheControlPipesAndSeesNoOtherDescriptor) {
    ChildProcess child({.program = "sh",
                        .arguments = {"-c", R"(read line <&3; echo "got $line" >&4; ls /proc/$$/fd)"},
                        .controlPipes = true});
    ASSERT_TRUE(writeAll(child.commands().get(), "hello\n"));
    std::string reply;
    char buffer[64];
    for (ssize_t got; (got = ::read(child.replies().get(), buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(reply, "got hello\n");
    std::string listing;
    for (ssize_t got; (got = ::read(child.output().get(), buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(listing, "0\n1\n2\n3\n4\n");
    EXPECT_EQ(child.wait(), (ProcessExit{0, std::nullopt}));
    EXPECT_EQ(child.wait(0s), (ProcessExit{0, std::nullopt}));
}

TEST(ChildProcess, StopsAndReapsWhatStillRuns) {
    pid_t pid;
    {
        ChildProcess child({.program = "sleep", .arguments = {"60"}, .output = ChildProcess::Stream::null});
        pid = child.pid();
        EXPECT_EQ(::getpgid(pid), pid);
        EXPECT_FALSE(child.wait(10ms));
    }
    // Reaped: no zombie is left for this process to collect.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ChildProcess stubborn({.program = "sh", .arguments = {"-c", "trap '' TERM; echo ready; sleep 60"}});
    char byte;
    ASSERT_EQ(::read(stubborn.output().get(), &byte, 1), 1);  // the trap is set
    EXPECT_EQ(stubborn.stop(50ms).signal, SIGKILL);

    ChildProcess polite({.program = "sleep", .arguments = {"60"}});
    EXPECT_EQ(polite.stop().signal, SIGTERM);
}

// The process ends: every child still running goes with what it started, whatever its owner waits on, and
// none starts afterwards. In a process of its own, where nothing is to start once it is ending.
TEST(ChildProcess, EndAllEndsEveryChildGroupAtOnceAndStartsNoneAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScratchFolder scratch("end-all");
            auto started = scratch.path() / "started";
            ChildProcess child({.program = "sh",
                                .arguments = {"-c", "sleep 60 & echo $! > '" + started.string() + "'; wait"}});
            bool ok = eventually([&] { return readBack(started).value_or("").ends_with("\n"); });
            pid_t grandchild = std::stoi(readBack(started).value_or("0"));
            std::optional<ProcessExit> ended;
            std::thread owner([&] { ended = child.wait(); });
            ok = ChildProcess::endAll(SIGTERM) == 1 && ok;
            owner.join();
            ok = ok && ended && ended->signal == SIGTERM && ChildProcess::endingAll() && ChildProcess::unreaped() == 0;
            ok = ok && eventually([&] { return stoppedRunning(grandchild); });
            try {
                ChildProcess late({.program = "true"});
                ok = false;
            } catch (const std::system_error& error) {
                ok = ok && error.code().value() == ECANCELED;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
