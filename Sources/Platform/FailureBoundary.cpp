/*
 * Turns an exception nobody handled into text, logs it and passes it to one process-wide callback.
 * The callback sits in a static slot behind a mutex, which setTeller() fills and report() reads.
 */
#include "Platform/FailureBoundary.h"

#include <mutex>

#include "Platform/Log.h"

namespace velloran::FailureBoundary {

namespace {

std::mutex tellerLock;

FailureBoundary::Teller& teller() {
    static FailureBoundary::Teller current;
    return current;
}

}  // namespace

std::string message(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "未知错误";
    }
}

void report(std::string_view where, const std::exception_ptr& failure) noexcept {
    try {
        auto told = message(failure);
        Log::error("tasks", "未处理的失败 where={} error={}", where, told);
        Teller tell;
        {
            // The lock covers the copy alone, so a teller may itself call setTeller() without
            // deadlock.
            std::lock_guard held(tellerLock);
            tell = teller();
        }
        if (tell) tell(std::string(where), told);
    } catch (...) {
        // Nothing is left to tell it with (no memory, no log): the thread still goes on.
    }
}

void setTeller(Teller told) {
    std::lock_guard held(tellerLock);
    teller() = std::move(told);
}

}  // namespace velloran::FailureBoundary
