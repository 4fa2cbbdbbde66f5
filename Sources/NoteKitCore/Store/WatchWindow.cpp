/*
 * Picks the later of the stored date and now minus the limit; absent stays absent.
 */
#include "NoteKitCore/Store/WatchWindow.h"

#include <algorithm>

namespace velloran::WatchWindow {

std::optional<Date> since(std::optional<Date> stored, Date now, double limit) {
    if (!stored) return std::nullopt;
    return std::max(*stored, now.adding(-limit));
}

}  // namespace velloran::WatchWindow
