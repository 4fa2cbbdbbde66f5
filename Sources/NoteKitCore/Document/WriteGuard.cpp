/*
 * Compares modification dates within a tolerance and throws when a note has changed.
 */
#include "NoteKitCore/Document/WriteGuard.h"

#include <cmath>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran::WriteGuard {

// Strictly less, in either order: 1.4 s apart matches, exactly 1.5 s does not.
bool sameModification(Date a, Date b) { return std::fabs(a.timeIntervalSince(b)) < tolerance; }

void conflict(const std::optional<Date>& expected, const std::vector<Date>& actual) {
    if (!expected) return;
    for (Date date : actual)
        if (!sameModification(*expected, date)) throw VelloranError::conflict;
}

}  // namespace velloran::WriteGuard
