/*
 * Turns a raw number into an AXError by searching a table of the enumerators, so that a number
 * outside the table gives none and is never cast into the enum.
 */
#include "Platform/Desktop/AXError.h"

#include "Platform/EnumCase.h"

namespace velloran {

namespace {

// A new enumerator must be listed here too, or parseAXError gives none for its number.
constexpr AXError allErrors[] = {
    AXError::success,
    AXError::failure,
    AXError::illegalArgument,
    AXError::invalidUIElement,
    AXError::invalidUIElementObserver,
    AXError::cannotComplete,
    AXError::attributeUnsupported,
    AXError::actionUnsupported,
    AXError::notificationUnsupported,
    AXError::notImplemented,
    AXError::notificationAlreadyRegistered,
    AXError::notificationNotRegistered,
    AXError::apiDisabled,
    AXError::noValue,
    AXError::parameterizedAttributeUnsupported,
    AXError::notEnoughPrecision,
};
// The numbers run without gaps from -25200 down; the one after the last names no case.
static_assert(!isEnumCase<static_cast<AXError>(-25215)>());

}  // namespace

// 0 gives `success`, -25200 gives `failure`, and -25215 matches no entry.
std::optional<AXError> parseAXError(int64_t number) {
    for (AXError error : allErrors)
        if (static_cast<int64_t>(error) == number) return error;
    return std::nullopt;
}

}  // namespace velloran
