/*
 * Turns permission states into fixed words and back, and supplies the idle time of a session
 * without input devices to ask.
 */
#include "Platform/Permissions.h"

#include <limits>

namespace velloran {

std::string_view toString(AccessState state) {
    switch (state) {
        case AccessState::granted: return "granted";
        case AccessState::denied: return "denied";
        case AccessState::undetermined: return "undetermined";
    }
    return "";
}

// Compares with toString's own words, so the two cannot drift apart; case counts.
std::optional<AccessState> parseAccessState(std::string_view name) {
    for (auto state : {AccessState::granted, AccessState::denied, AccessState::undetermined})
        if (toString(state) == name) return state;
    return std::nullopt;
}

double UnservedPermissions::secondsSinceLastInputEvent() const { return std::numeric_limits<double>::infinity(); }

}  // namespace velloran
