#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FileDescriptor.h"

namespace velloran {

// The end of a quit that did not end by itself: at its deadline, whatever the process's threads are
// doing, the process groups of its children are killed (ChildProcess::endAll), one line prepared
// beforehand goes to the log file, and the process exits with status 1. Nothing done at the deadline
// takes a lock or allocates: a thread stuck holding the log's lock, or inside malloc, holds nothing the
// end needs. Its own thread waits for the deadline.
class LastResort {
public:
    // `logFile`: where the line goes, appended as LogFile appends its lines.
    explicit LastResort(std::filesystem::path logFile);
    // Disarms it: a quit that ended in time goes on to end the process itself.
    ~LastResort();
    LastResort(const LastResort&) = delete;
    LastResort& operator=(const LastResort&) = delete;

    // Arms it once, to end the process `after` from now. `messages`: what the log line says for each
    // stage the quit may be in when the deadline comes, the first one from now on (category "service",
    // level error). Later calls do nothing.
    void arm(std::chrono::steady_clock::duration after, std::vector<std::string> messages);
    // The quit is at this stage of the messages now.
    void reached(size_t stage);
    bool armed() const { return armed_; }

private:
    void watch(std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void end();

    std::filesystem::path logFile_;
    std::atomic<bool> armed_ = false;
    // Whole lines, made when armed.
    std::vector<std::string> lines_;
    std::atomic<size_t> stage_ = 0;
    FileDescriptor log_;
    std::mutex lock_;
    std::condition_variable disarmed_;
    bool disarming_ = false;
    std::thread thread_;
};

}  // namespace velloran
