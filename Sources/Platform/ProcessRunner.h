#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/ChildProcess.h"

// Runs a program to its end and hands back what it printed: the one way to run a helper program (a
// script host, a converter) and wait for it.
namespace velloran::ProcessRunner {

using Duration = ChildProcess::Duration;

struct Request {
    std::filesystem::path program;  // no shell: a name without "/" is looked up in PATH
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to this process's
    std::optional<std::filesystem::path> workingFolder;
    std::optional<std::string> input;  // standard input; /dev/null without
    // Bytes kept of each of standard output and standard error; the rest is read and dropped, so
    // the child never blocks on a full pipe.
    std::optional<size_t> outputLimit;
    // After this the process group gets SIGTERM, and SIGKILL `grace` later.
    std::optional<Duration> timeout;
    Duration grace = ChildProcess::defaultGrace;
};

struct Result {
    // Set when the program could not be started at all (not found, not executable, no such working
    // folder); nothing else is then filled in.
    std::optional<std::error_code> launchError;
    ProcessExit exit;
    bool timedOut = false;  // stopped for running past its time; `exit` says how it ended
    std::string output;
    std::string errorOutput;
    bool outputTruncated = false;
    bool errorOutputTruncated = false;

    bool launched() const { return !launchError; }
    // Started, not stopped for time, exit status 0.
    bool succeeded() const { return launched() && !timedOut && exit.succeeded(); }
};

// Standard output and standard error are read as they come, both at once. Returns when the program
// has ended and both streams are closed; after a time-out, once the killed program has ended even if a
// process outside its group still holds a stream open.
Result run(const Request& request);

}  // namespace velloran::ProcessRunner
