#pragma once

#include <set>
#include <string>
#include <string_view>

#include "Platform/Permissions.h"

namespace velloran {

// What the user of the session has allowed the application: Accessibility trust, input monitoring and
// posting events, with the requests it made and the idle time of the input devices.
struct SessionGrants {
    bool accessibility = false;
    AccessState input = AccessState::undetermined;
    bool post = false;
    double idleSeconds = 0;
    // The application's requests the user has not answered yet: "accessibility", "input", "post".
    std::set<std::string, std::less<>> requested;

    // Grants or takes back one permission ("accessibility", "input", "post") or "all", which answers
    // its request; false for another name. Taking back input monitoring denies it.
    bool set(std::string_view name, bool granted);

    // A list such as "accessibility,input,post" or "all". Throws std::invalid_argument naming a word it
    // does not know.
    static SessionGrants parse(std::string_view list);
};

}  // namespace velloran
