#pragma once

#include <atomic>
#include <coroutine>
#include <memory>

#include "Platform/MainLoop.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Task.h"

namespace velloran::detail {

// How a suspended task comes back. Of the things that may wake it (a timer, finished work, cancellation,
// the task going away) the first to claim the wakeup wins and the others leave the task alone, so the
// task resumes once, on the loop, or never.
class Wakeup : public std::enable_shared_from_this<Wakeup> {
public:
    // On the loop, as the task suspends.
    Wakeup(std::coroutine_handle<> frame, TaskPromiseBase& promise);
    virtual ~Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Any thread: true for the first caller only.
    bool claim() { return !claimed_.exchange(true); }
    // On the loop: resumes the task, unless its awaiter has gone.
    void resumeNow();
    // Any thread: resumes the task at a later turn of the loop.
    void resumeLater();
    // A registration that claims the wakeup when the token is cancelled; the task then resumes with
    // Cancelled.
    CancellationRegistration resumeOnCancel(const CancellationToken& token);
    // On the loop, from the awaiter's destructor: nothing resumes the task afterwards.
    void abandon();
    // In the resumed task.
    void throwIfCancelled() const;

private:
    std::atomic<bool> claimed_{false};
    bool cancelled_ = false;  // written by the claimer before resumeLater()
    bool abandoned_ = false;  // loop only
    std::coroutine_handle<> frame_;
    TaskPromiseBase& promise_;
    MainLoop& loop_;
};

}  // namespace velloran::detail
