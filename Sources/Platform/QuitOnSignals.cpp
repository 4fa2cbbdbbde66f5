#include "Platform/QuitOnSignals.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace velloran {

QuitOnSignals::QuitOnSignals(std::function<void()> quit, std::chrono::milliseconds bound,
                             std::function<void()> overdue)
    : quit_(std::move(quit)), bound_(bound), overdue_(std::move(overdue)) {
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { run(); });
}

QuitOnSignals::~QuitOnSignals() {
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void QuitOnSignals::run() {
    int received = 0;
    if (sigwait(&signals_, &received) != 0 || done_) return;
    quit_();
    if (!overdue_) {
        while (sigwait(&signals_, &received) == 0 && !done_) quit_();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    for (;;) {
        auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        int got = sigtimedwait(&signals_, nullptr, &wait);
        if (done_) return;
        if (got < 0 && errno == EAGAIN) {
            overdue_();
            return;
        }
        if (got > 0) quit_();
    }
}

}  // namespace velloran
