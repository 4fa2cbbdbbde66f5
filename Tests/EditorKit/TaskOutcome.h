#pragma once

#include <functional>
#include <string>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

inline Task<void> recordOutcome(Task<void> task, std::string* outcome) {
    try {
        co_await std::move(task);
        *outcome = "no failure";
    } catch (const VelloranError& error) {
        *outcome = error.description();
    }
}

// Runs the task to its end and says how, as failureOf() does; "unfinished" when it still waits. While it
// waits, `wait` runs (moving the clock) up to `waits` times; without it the loop only settles.
inline std::string outcomeOf(TaskRuntime& tasks, Task<void> task, const std::function<void()>& wait = nullptr,
                             int waits = 1000) {
    std::string outcome = "unfinished";
    TaskScope scope(tasks);
    scope.spawn(recordOutcome(std::move(task), &outcome));
    tasks.settle();
    for (int step = 0; wait && outcome == "unfinished" && step < waits; ++step) wait();
    return outcome;
}

}  // namespace velloran
