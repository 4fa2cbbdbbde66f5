#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Clock.h"
#include "Platform/TaskQueue.h"
#include "Platform/Timer.h"

namespace velloran {

class LastResort;

// The quit, owned in one place. Whichever way it comes (a signal such as Ctrl-C or `kill`, 退出 in the
// menu, the end of the terminal session that started the program), its steps run in one order on the main
// loop, each within its share of one deadline:
//   1. the editor: an edit in flight ends whole or taken back, and the keys it kept go where they were
//      typed, or are dropped and told;
//   2. the service: requests stop and every client is told what became of its write; the scripts and card
//      browsers they wait on are ended with them;
//   3. child processes: whatever still runs is ended without waiting for the work in hand, and a run's
//      staging folder is taken back;
//   4. the log archive.
// A step ends at its mark (the start of the quit plus its share and those before it), earlier when it is
// over. One that runs out of its share is cut: what it left undone is logged, and the next step starts.
// The last resort (LastResort), when one is given, ends the process at the deadline, after every share and
// the time the process takes to end. Main loop only.
class QuitSequence {
public:
    enum class Step { editor, service, children, archive };
    struct Share {
        Step step;
        std::string_view name;  // as the log names it
        Clock::Duration share;
    };
    static constexpr std::array<Share, 4> shares{{
        {Step::editor, "编辑器", std::chrono::seconds(3)},
        {Step::service, "服务", std::chrono::seconds(2)},
        {Step::children, "子进程", std::chrono::seconds(1)},
        {Step::archive, "日志归档", std::chrono::milliseconds(500)},
    }};
    // Once the steps are over, for the process to end.
    static constexpr Clock::Duration exitShare = std::chrono::milliseconds(500);
    static constexpr Clock::Duration deadline = std::chrono::seconds(7);
    static_assert(shares[0].share + shares[1].share + shares[2].share + shares[3].share + exitShare == deadline);

    // A step's work: `run` ends it by `by` and calls `over` once it is over, with what it left undone
    // (empty when nothing); a step that blocks calls it before it returns. At a cut, `left` says what the
    // step leaves undone.
    struct Work {
        std::function<void(Clock::TimePoint by, std::function<void(std::string undone)> over)> run;
        std::function<std::string()> left;
    };

    // `lastResort`: none where nothing may end the process (tests). Its owner may go while a step runs:
    // nothing more of the quit happens then.
    QuitSequence(TaskQueue& loop, std::array<Work, shares.size()> work, LastResort* lastResort);
    ~QuitSequence();
    QuitSequence(const QuitSequence&) = delete;
    QuitSequence& operator=(const QuitSequence&) = delete;

    // Starts the quit, which came `way` ("signal", "menu", …); later calls do nothing. `exit` runs once
    // every step is over.
    void begin(std::string_view way, std::function<void()> exit);
    bool begun() const { return begun_; }

private:
    void start(size_t step);
    void over(size_t step, const std::string& undone, bool cut);

    TaskQueue& loop_;
    std::array<Work, shares.size()> work_;
    LastResort* lastResort_;
    bool begun_ = false;
    Clock::TimePoint started_{};
    std::function<void()> exit_;
    // The step running now, and the timer of its mark.
    size_t current_ = 0;
    std::unique_ptr<Timer> mark_;
    // Later calls of a step's `over` hold this weakly, and do nothing once the step is over.
    std::shared_ptr<size_t> running_;
    // Work queued for a later turn holds this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velloran
