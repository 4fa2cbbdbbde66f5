#pragma once

#include <optional>

#include "Platform/Date.h"

namespace velloran::WatchWindow {

// The lower date of a change query: the stored one, but never more than `limit` seconds before now.
std::optional<Date> since(std::optional<Date> stored, Date now, double limit);

}  // namespace velloran::WatchWindow
