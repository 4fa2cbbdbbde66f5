/*
 * Takes the blocked signals on its own thread and calls quit_ for each until done_ is set.
 */
#include "Platform/QuitOnSignals.h"

#include <pthread.h>

namespace velloran {

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { run(); });
}

QuitOnSignals::~QuitOnSignals() {
    // Set before the signal that wakes sigwait, so run() ends without calling quit_.
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void QuitOnSignals::run() {
    int received = 0;
    while (sigwait(&signals_, &received) == 0 && !done_) quit_();
}

}  // namespace velloran
