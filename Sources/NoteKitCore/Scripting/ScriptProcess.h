#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"

// Every scripted access to Notes: one run of `osascript`, which on Linux is the NotesSim script host found
// beside the application's executable (the environment variable VELLORAN_OSASCRIPT names another
// program, for tests and trials). VELLORAN_SCRIPT_TIMEOUT_FACTOR, a number of at least 1, stretches every
// time-out by that factor: the tests' script host is a sanitizer build on a machine that other builds
// keep busy, and may take longer to start than Notes ever takes to answer.
namespace velloran::ScriptProcess {

// One finished run.
struct Output {
    int32_t status = 0;           // exit status, or the number of the signal that ended the run
    std::string standardOutput;   // bytes, unchanged
    std::string standardError;    // UTF-8; empty when the bytes are not valid UTF-8

    bool operator==(const Output&) const = default;
};

// What a run that passes its time-out may have done, which its message tells the user.
enum class Effect {
    reads,   // nothing: it can simply be tried again
    writes,  // the change may have reached Notes after all
};

// A run that the application's quit ended (ChildProcess::endAll), or would not start: Notes may or may
// not have made a change the script was making. Its caller, who knows the note, finds out which.
struct EndedByQuit : VelloranError {
    explicit EndedByQuit(Effect effect)
        : VelloranError(effect == Effect::writes ? "WRITE_FAILED" : "READ_FAILED", "Quorvel 正在退出，备忘录的脚本已停止。") {}
};

// Runs `osascript` with the arguments (no shell), standard input on /dev/null and both output streams
// drained while it runs. Blocks until it ends, or until the time-out (seconds, times the factor above)
// has passed; then it is asked to terminate and, 2 s later, killed. A script that fails is returned as
// its Output. Throws "READ_FAILED" when the program cannot be started or does not end in time, and
// EndedByQuit when the application's quit ended it.
Output run(const std::vector<std::string>& arguments, double timeout, Effect effect = Effect::reads);

// The program that run() starts.
std::filesystem::path executable();

}  // namespace velloran::ScriptProcess
