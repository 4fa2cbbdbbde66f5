#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// A Notes menu item found by its command, with the Notes process it was found in: an entry of another
// process (Notes restarted) is stale.
struct CachedMenuItem {
    int32_t pid = 0;
    AXElement element;
};

// Menu items by command id, kept for the whole process so that a command's menu is walked once.
using MenuItemCache = std::map<std::string, CachedMenuItem, std::less<>>;

}  // namespace velloran
