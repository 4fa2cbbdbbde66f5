/*
 * Runs the steps of the quit one after another on the main loop. begin() arms the last resort and
 * starts step 0; a step ends through over(), called by its own work or by the timer of its mark,
 * and over() queues the next start(). After the last step start() runs the exit function. running_
 * is the token of the step under way, which lets the first of those calls count and the later ones
 * do nothing.
 */
#include "App/QuitSequence.h"

#include <fmt/format.h>

#include <vector>

#include "Platform/LastResort.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

long long milliseconds(Clock::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

QuitSequence::QuitSequence(TaskQueue& loop, std::array<Work, shares.size()> work, LastResort* lastResort)
    : loop_(loop), work_(std::move(work)), lastResort_(lastResort) {}

QuitSequence::~QuitSequence() = default;

void QuitSequence::begin(std::string_view way, std::function<void()> exit) {
    if (begun_) return;
    begun_ = true;
    exit_ = std::move(exit);
    started_ = loop_.clock().monotonicNow();
    Log::info("service", "退出开始 way={} deadline={}", way, milliseconds(deadline));
    if (lastResort_) {
        // What the log says when the deadline comes in each step, or after the last.
        std::vector<std::string> cut;
        // One sentence for each value start() gives to reached(): 0 to 3 for the steps, 4 for the
        // time after the last.
        for (const auto& share : shares)
            cut.push_back(fmt::format("退出 {} 毫秒后仍未结束，停在“{}”一步：不再等，结束子进程和本进程。", milliseconds(deadline), share.name));
        cut.push_back(fmt::format("退出 {} 毫秒后进程仍未结束：不再等，结束子进程和本进程。", milliseconds(deadline)));
        lastResort_->arm(deadline, std::move(cut));
    }
    start(0);
}

void QuitSequence::start(size_t step) {
    current_ = step;
    if (lastResort_) lastResort_->reached(step);
    if (step == shares.size()) {
        Log::info("service", "退出结束 took={}", milliseconds(loop_.clock().monotonicNow() - started_));
        // Moved into a local, so that the function outlives its own call even if it destroys this
        // sequence.
        if (auto exit = std::move(exit_)) exit();
        return;
    }
    // Counted from the start of the quit, which puts the marks at 3, 5, 6 and 6.5 seconds. An
    // editor step over after 1 second leaves the service 4.
    auto mark = started_;
    for (size_t done = 0; done <= step; ++done) mark += shares[done].share;
    auto token = std::make_shared<size_t>(step);
    running_ = token;
    std::weak_ptr<size_t> weak = token;
    auto overNow = [this, weak](std::string undone) {
        auto running = weak.lock();
        if (running) over(*running, undone, false);
    };
    if (!work_[step].run) {
        overNow({});
        return;
    }
    // The step's work may end the owner of this sequence, and this sequence with it.
    std::weak_ptr<bool> alive = alive_;
    work_[step].run(mark, overNow);
    // alive is tested first, because running_ is gone with the sequence. A changed token means the
    // step was over before run returned and needs no timer.
    if (alive.expired() || running_ != token) return;
    // The cut, unless the step is over first.
    mark_ = Timer::oneShot(loop_, mark - loop_.clock().monotonicNow(), [this, weak] {
        auto running = weak.lock();
        if (!running) return;
        std::string undone = work_[*running].left ? work_[*running].left() : std::string();
        over(*running, undone, true);
    });
}

void QuitSequence::over(size_t step, const std::string& undone, bool cut) {
    if (step != current_ || !running_) return;
    running_.reset();
    mark_.reset();
    const auto& share = shares[step];
    // The took= value of a step that ends well counts from the start of the quit, not of the step.
    if (cut)
        Log::error("service", "退出：“{}”一步超过它的 {} 毫秒，截断：{}", share.name, milliseconds(share.share),
                   undone.empty() ? "没有说明还剩什么" : undone);
    else if (!undone.empty())
        Log::error("service", "退出：“{}”一步没有做完：{}", share.name, undone);
    else
        Log::info("service", "退出：“{}”一步结束 took={}", share.name, milliseconds(loop_.clock().monotonicNow() - started_));
    // The next step on a later turn: this one may be calling from deep inside its own work.
    std::weak_ptr<bool> alive = alive_;
    loop_.async([this, alive, next = step + 1] {
        if (!alive.expired()) start(next);
    });
}

}  // namespace velloran
