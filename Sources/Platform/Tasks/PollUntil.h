#pragma once

#include <functional>

#include "Platform/Clock.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

// co_await pollUntil(limit, every, done) in a task: asks `done` at once, then again every `every` on the
// loop's monotonic clock, until it answers true (true) or `limit` has passed since the first question
// (false, after a last question at or past the limit). `done` may use what its caller holds, as the
// caller waits for the poll. A task cancelled meanwhile wakes with Cancelled.
Task<bool> pollUntil(Clock::Duration limit, Clock::Duration every, std::function<bool()> done);

}  // namespace velloran
