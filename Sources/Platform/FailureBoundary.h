#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace velloran {

// Where a failure that no one handled ends: at the entry of a thread, a loop's task, a timer or a pool's
// job of this program. It is logged and handed to the process's teller, which tells the user; it never
// leaves the entry, and the thread goes on. Every entry handles its own failures first, in its own words:
// this is the last resort for the one it missed. Any thread.
namespace FailureBoundary {

// What the user reads of a failure that reached the boundary.
std::string message(const std::exception_ptr& failure);
// Logs the failure of `where` (category "tasks") and tells the teller; never throws.
void report(std::string_view where, const std::exception_ptr& failure) noexcept;

// Runs `work`, reporting whatever leaves it.
template <typename Work>
void run(std::string_view where, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {
        report(where, std::current_exception());
    }
}

// Who tells the user of a failure that reached the boundary, with message(); called on the thread that
// failed, so it hands the telling to its own thread. None: the log alone. The application sets it once
// its windows can show; tests set one that records.
using Teller = std::function<void(const std::string& where, const std::string& message)>;
void setTeller(Teller teller);

}  // namespace FailureBoundary

}  // namespace velloran
