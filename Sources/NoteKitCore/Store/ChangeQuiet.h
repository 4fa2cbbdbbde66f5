#pragma once

#include <optional>

#include "Platform/Date.h"

namespace velloran {

// The quiet-period policy of the change watcher and the decisions made from it.
struct ChangeQuiet {
    double silence;       // seconds
    double pollInterval;  // seconds

    ChangeQuiet(double silence, double pollInterval) : silence(silence), pollInterval(pollInterval) {}

    // End of the running quiet period; absent when none runs.
    const std::optional<Date>& armedUntil() const { return armedUntil_; }
    // Polling replaces file events.
    bool fallback() const { return fallback_; }

    void fileEvent(Date at) { armedUntil_ = at.adding(silence); }
    void markFallback() { fallback_ = true; }
    // File events are delivered again (the watched file could be opened after all).
    void markWatching() { fallback_ = false; }
    // Whether a synchronisation is due at `at`; a quiet period that has ended is cleared.
    bool pollDue(Date at, std::optional<Date> lastPoll);

    bool operator==(const ChangeQuiet&) const = default;

private:
    std::optional<Date> armedUntil_;
    bool fallback_ = false;
};

}  // namespace velloran
