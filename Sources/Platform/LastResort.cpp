/*
 * Ends the process from a separate thread when a quit overruns its deadline. Arming formats the
 * log lines and opens the file ahead, so that the deadline only has to pick a line, write it and
 * exit. Destroying the object in time wakes the thread and joins it.
 */
#include "Platform/LastResort.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "Platform/ChildProcess.h"
#include "Platform/Date.h"
#include "Platform/Log.h"
#include "Platform/LogFile.h"

namespace velloran {

LastResort::LastResort(std::filesystem::path logFile) : logFile_(std::move(logFile)) {}

LastResort::~LastResort() {
    {
        std::lock_guard held(lock_);
        disarming_ = true;
    }
    disarmed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LastResort::arm(std::chrono::steady_clock::duration after, std::vector<std::string> messages) {
    if (armed_.exchange(true)) return;
    // Dated at the deadline, when they would be written.
    Date at = Date::now().adding(std::chrono::duration<double>(after).count());
    for (auto& message : messages) lines_.push_back(LogFile::line({at, LogLevel::error, "service", std::move(message)}));
    // With O_NONBLOCK a FIFO of that name that nobody reads makes the open fail instead of hanging
    // the quit.
    log_.reset(::open(logFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    auto deadline = std::chrono::steady_clock::now() + after;
    thread_ = std::thread([this, deadline] { watch(deadline); });
}

void LastResort::reached(size_t stage) {
    // A stage without a message leaves the previous one standing, so the index stays within the
    // prepared lines.
    if (stage < lines_.size()) stage_ = stage;
}

void LastResort::watch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(lock_);
    // The flag is tested under the lock before waiting, so a disarm that comes before the thread
    // gets here is not missed.
    if (disarmed_.wait_until(held, deadline, [this] { return disarming_; })) return;
    end();
}

void LastResort::end() {
    // The children first: a process of theirs must not outlive this one, however the rest goes.
    ChildProcess::endAll(SIGKILL);
    size_t stage = stage_;
    if (log_ && stage < lines_.size()) writeAll(log_.get(), lines_[stage]);
    _exit(1);
}

}  // namespace velloran
