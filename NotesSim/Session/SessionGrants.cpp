/*
 * Changes permissions by name and builds a whole set from a comma list. Parsing starts from
 * ungranted defaults and runs every word through the same setter, so an unknown word throws before
 * any grants are returned.
 */
#include "NotesSim/Session/SessionGrants.h"

#include <stdexcept>

#include "NotesSim/CommaList.h"

namespace velloran {

bool SessionGrants::set(std::string_view name, bool granted) {
    if (name == "all") {
        // Each recursive call also clears that permission's own pending request.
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
    if (auto asked = requested.find(name); asked != requested.end()) requested.erase(asked);
    return true;
}

SessionGrants SessionGrants::parse(std::string_view list) {
    SessionGrants grants;
    forEachCommaWord(list, [&](std::string_view word) {
        if (!grants.set(word, true)) throw std::invalid_argument("不认识的权限“" + std::string(word) + "”");
    });
    return grants;
}

}  // namespace velloran
