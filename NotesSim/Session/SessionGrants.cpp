#include "NotesSim/Session/SessionGrants.h"

#include <stdexcept>

namespace velloran {

bool SessionGrants::set(std::string_view name, bool granted) {
    if (name == "all") {
        for (auto each : {"accessibility", "input", "post"}) set(each, granted);
    } else if (name == "accessibility") {
        accessibility = granted;
    } else if (name == "input") {
        input = granted ? AccessState::granted : AccessState::denied;
    } else if (name == "post") {
        post = granted;
    } else {
        return false;
    }
    return true;
}

SessionGrants SessionGrants::parse(std::string_view list) {
    SessionGrants grants;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto word = list.substr(0, comma);
        if (!word.empty() && !grants.set(word, true)) throw std::invalid_argument("unknown permission: " + std::string(word));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return grants;
}

}  // namespace velloran
