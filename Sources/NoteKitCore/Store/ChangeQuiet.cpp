/*
 * Reports a synchronisation as due once when an armed quiet period ends, and otherwise at poll
 * intervals during fallback.
 */
#include "NoteKitCore/Store/ChangeQuiet.h"

namespace velloran {

bool ChangeQuiet::pollDue(Date at, std::optional<Date> lastPoll) {
    if (armedUntil_ && at >= *armedUntil_) {
        armedUntil_.reset();
        return true;
    }
    if (!fallback_) return false;
    if (lastPoll && at.timeIntervalSince(*lastPoll) < pollInterval) return false;
    return true;
}

}  // namespace velloran
