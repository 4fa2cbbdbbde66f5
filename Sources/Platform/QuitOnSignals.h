#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace velloran {

// Turns SIGINT, SIGTERM and SIGHUP into a request to quit, so that a program's shut-down runs in order
// (a socket file removed, a log archived). The signals are blocked in every thread made after this object
// and taken by one thread of its own, which calls `quit` for each; make it before any other thread. How
// long a quit may take is the quit's own to bound.
class QuitOnSignals {
public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    void run();

    sigset_t signals_;
    std::function<void()> quit_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

}  // namespace velloran
