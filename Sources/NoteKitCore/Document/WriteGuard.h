#pragma once

#include <optional>
#include <vector>

#include "Platform/Date.h"

// The date rule of every write: Notes reports a note's modification date through scripting and the
// database stores its own, and the two never agree to the millisecond. Dates less than 1.5 s apart
// count as the same modification.
namespace velloran::WriteGuard {

inline constexpr double tolerance = 1.5;

// Whether the two dates name one modification.
bool sameModification(Date a, Date b);

// Throws CONFLICT at the first date of `actual` that is not the same modification as `expected`; does
// nothing without an expected date.
void conflict(const std::optional<Date>& expected, const std::vector<Date>& actual);

}  // namespace velloran::WriteGuard
