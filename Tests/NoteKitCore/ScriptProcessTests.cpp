/*
 * Checks how ScriptProcess::run starts a program, collects its output and gives up on it. A test
 * picks the program through VELLORAN_OSASCRIPT, which fakeHost points at a fresh shell script,
 * then calls run and compares the result or the error text. Waits are checked by the clock, with
 * bounds that leave room for a slow machine. The last test puts AutomationPermissionProbe on top
 * of the same switches.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NoteKitCore/Scripting/AutomationPermissionProbe.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "ScriptHostFixture.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The time-outs as the callers give them: the tests' own stretching of them is off here.
class ScriptProcessTest : public ScriptHostFixture {
protected:
    // Set anew for each test, so a factor in the environment of the test run cannot lengthen the
    // waits measured below.
    std::optional<ScopedEnv> factorVariable{std::in_place, "VELLORAN_SCRIPT_TIMEOUT_FACTOR", std::nullopt};
};

}  // namespace

TEST_F(ScriptProcessTest, HandsBackStatusAndBothStreamsWhateverTheirSize) {
    // 6 MB on standard output, 1 MB on standard error, interleaved: more than either pipe holds.
    fakeHost("head -c 6000000 /dev/zero | tr '\\0' 'o' & head -c 1000000 /dev/zero | tr '\\0' 'e' >&2; wait; "
             "echo \"$@\" >&2; exit 3");
    // Both pipes have to be drained while the program runs: reading one to its end first would
    // leave the program blocked on the other, full one.
    auto output = ScriptProcess::run({"-l", "JavaScript", "a b", "[\"x\"]"}, 30);
    EXPECT_EQ(output.status, 3);
    EXPECT_EQ(output.standardOutput, std::string(6000000, 'o'));
    // The arguments come last because the script echoes them only after both writers are done.
    EXPECT_EQ(output.standardError, std::string(1000000, 'e') + "-l JavaScript a b [\"x\"]\n");
}

TEST_F(ScriptProcessTest, StandardErrorThatIsNotUTF8IsEmpty) {
    // \377 is the byte 0xFF, which UTF-8 never uses. One such byte drops the whole text, the
    // readable -1743 included.
    fakeHost("printf 'ok'; printf 'bad \\377 -1743' >&2; exit 1");
    auto output = ScriptProcess::run({}, 30);
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.standardOutput, "ok");
    EXPECT_EQ(output.standardError, "");
}

TEST_F(ScriptProcessTest, AProgramThatCannotStartFails) {
    hostVariable.emplace("VELLORAN_OSASCRIPT", (root / "missing").string());
    EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 5); }), "READ_FAILED: 无法启动 AppleScript");
    // This file exists but loses its execute bit, and has to fail just as a missing one does.
    auto notExecutable = fakeHost("exit 0");
    ::chmod(notExecutable.c_str(), 0644);
    EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 5); }), "READ_FAILED: 无法启动 AppleScript");
}

TEST_F(ScriptProcessTest, ARunPastItsTimeOutIsStoppedAndToldInWholeSeconds) {
    // exec puts sleep in the shell's place, so stopping the process leaves no child behind that
    // holds the pipes open.
    fakeHost("echo partial; exec sleep 1000");
    auto started = SteadyClock::now();
    // The seconds are cut, not rounded: 1.9 is told as 1, and 0.5 below as 0.
    EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 1.9); }),
              "READ_FAILED: 备忘录超过 1 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。");
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(30));
    // A write that ran too long may still have reached Notes, and says so, as a failed write.
    EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 0.5, ScriptProcess::Effect::writes); }),
              "WRITE_FAILED: 备忘录超过 0 秒没有响应，已停止等待。修改可能已经写入，请先检查这条笔记再重试。");
}

TEST_F(ScriptProcessTest, TheTimeOutFactorStretchesEveryTimeOutAndIsIgnoredWhenItIsNoNumberOfAtLeastOne) {
    fakeHost("exec sleep 1000");
    // The limit is 0.4 s. An ignored factor leaves it so, told as 0; 2.5 makes it 0.4 * 2.5 = 1.0,
    // told as 1.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "0"}, {"", "0"}, {"abc", "0"}, {"2x", "0"}, {"0.5", "0"}, {"-3", "0"}, {"inf", "0"}, {"nan", "0"},
        {"2.5", "1"}};
    for (const auto& [factor, seconds] : cases) {
        factorVariable.emplace("VELLORAN_SCRIPT_TIMEOUT_FACTOR", factor);
        EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 0.4); }),
                  "READ_FAILED: 备忘录超过 " + seconds + " 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。")
            << factor.value_or("unset");
    }
    // A host slower than the time-out given answers within the stretched one.
    fakeHost("sleep 1; echo late");
    // 0.5 s times 60 gives 30 s, ample for a host that needs one second.
    factorVariable.emplace("VELLORAN_SCRIPT_TIMEOUT_FACTOR", "60");
    EXPECT_EQ(ScriptProcess::run({}, 0.5), (ScriptProcess::Output{0, "late\n", ""}));
}

TEST_F(ScriptProcessTest, AProgramThatIgnoresTheTerminateRequestIsKilledTwoSecondsLater) {
    // The sleeps inherit the ignored signal, so only a kill, which no program can trap, ends this
    // loop.
    fakeHost("trap '' TERM; while :; do sleep 1; done");
    auto started = SteadyClock::now();
    EXPECT_EQ(failureOf([] { ScriptProcess::run({}, 1); }),
              "READ_FAILED: 备忘录超过 1 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。");
    // One second of time-out plus two of grace; an earlier end would mean the program was killed
    // without its chance to stop.
    EXPECT_GE(SteadyClock::now() - started, std::chrono::seconds(3));
}

TEST_F(ScriptProcessTest, TheScriptHostHangsOnRequest) {
    // Long enough for the host to have started and set up its switch before the time-out.
    const std::vector<std::string> probe{"-e", "tell application \"Notes\" to count folders"};
    faults("hang");
    EXPECT_EQ(failureOf([&] { ScriptProcess::run(probe, 5); }),
              "READ_FAILED: 备忘录超过 5 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。");
    faults("hang-ignoring-terminate");
    auto started = SteadyClock::now();
    EXPECT_EQ(failureOf([&] { ScriptProcess::run(probe, 5); }),
              "READ_FAILED: 备忘录超过 5 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。");
    // 5 s of time-out and the 2 s of grace: this switch makes the host sit out the terminate
    // request.
    EXPECT_GE(SteadyClock::now() - started, std::chrono::seconds(7));
}

TEST_F(ScriptProcessTest, TheProbeRunsTheOneLineScriptWithinItsTimeOut) {
    // The script host answers the probe with the number of folders, or refuses.
    library().addFolder({.title = "Notes"});
    const std::vector<std::string> probe{"-e", "tell application \"Notes\" to count folders"};
    EXPECT_EQ(ScriptProcess::run(probe, 60), (ScriptProcess::Output{0, "1\n", ""}));
    faults("automation-denied");
    EXPECT_FALSE(AutomationPermissionProbe::check(5));

    auto log = root / "probe-arguments";
    // Nothing reaches standard output here, so the probe's yes rests on the exit status 0 and not
    // on a folder count.
    fakeHost("echo \"$@\" > '" + log.string() + "'");
    EXPECT_TRUE(AutomationPermissionProbe::check(5));
    EXPECT_EQ(readBack(log), "-e tell application \"Notes\" to count folders\n");
    fakeHost("exec sleep 1000");
    auto started = SteadyClock::now();
    EXPECT_FALSE(AutomationPermissionProbe::check(0));  // held at 0.1 s
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(30));
    fakeHost("exit 1");
    EXPECT_FALSE(AutomationPermissionProbe::check(1));
    // run throws when the program cannot start, and the probe has to turn that into a plain no.
    hostVariable.emplace("VELLORAN_OSASCRIPT", (root / "missing").string());
    EXPECT_FALSE(AutomationPermissionProbe::check(1));
}
