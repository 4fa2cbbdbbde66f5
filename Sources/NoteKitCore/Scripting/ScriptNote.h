#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "Platform/Date.h"

namespace velloran {

// One note as a Notes script reports it (the read, current-note and write scripts alike).
struct ScriptNote {
    std::string scriptID;                 // the "x-coredata://" id; empty when the reply had none
    std::string name;
    std::string html;                     // the body as Notes renders it; empty for a locked note
    std::vector<std::string> folderPath;  // account first, then folders; empty for a locked note
    bool isLocked = false;
    bool isShared = false;
    Date created;
    Date modified;

    bool operator==(const ScriptNote&) const = default;

    // From one object of a script's output, key by key ("id", "name", "html", "folderPath",
    // "passwordProtected", "shared", "created", "modified"). A value of the wrong type gets the default:
    // empty texts and lists, false, and for a date that does not read as ISO 8601 (with or without
    // fractional seconds) 2001-01-01 00:00:00 UTC. Never throws.
    static ScriptNote decoded(const nlohmann::json& object);
};

}  // namespace velloran
