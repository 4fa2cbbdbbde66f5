#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velloran {

// A note as the editor's quick open, backlinks and newest-note features show it.
struct NavigatorNote {
    std::string uuid;
    std::string title;
    std::string path;     // folder names joined with " / "
    std::string snippet;  // empty where there is none

    bool operator==(const NavigatorNote&) const = default;
};

// A folder offered by quick open.
struct NavigatorFolder {
    std::vector<std::string> path;  // from the root of the folder tree
    int64_t noteCount = 0;

    bool operator==(const NavigatorFolder&) const = default;
};

// What quick open offers for one query.
struct QuickOpenResult {
    std::vector<NavigatorNote> notes;
    std::vector<NavigatorFolder> folders;

    bool operator==(const QuickOpenResult&) const = default;
};

}  // namespace velloran
