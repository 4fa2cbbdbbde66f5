#pragma once

#include "Platform/Date.h"

namespace velloran {

// When the next update check is due: a minute after start, then a day after each check made.
struct UpdateCheckSchedule {
    static constexpr double initialDelay = 60;
    static constexpr double repeatInterval = 86400;

    Date nextCheck;

    explicit UpdateCheckSchedule(Date startedAt) : nextCheck(startedAt.adding(initialDelay)) {}

    // True when due at `now`; the next check is then a day from now, so missed checks are not made up.
    bool consumeIfDue(Date now) {
        if (now < nextCheck) return false;
        nextCheck = now.adding(repeatInterval);
        return true;
    }
};

}  // namespace velloran
