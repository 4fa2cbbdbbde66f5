#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace velloran {

// One node of the folder tree: a folder, or an account holding its folders.
struct FolderInfo {
    std::string name;
    int64_t noteCount = 0;
    std::vector<FolderInfo> children;

    bool operator==(const FolderInfo&) const = default;
};

// How a folder path a caller typed meets the library. `listed`: a folder outside the trash has a path
// (account first) ending with these names, or the one name is an account's. `intoTrash`: a leading run of
// the names reaches the trash, so that a note put there, with the folders made that are missing, would
// be gone for every reader. `folders`: every folder outside the trash as a caller names it, "/"-joined,
// headed by its account's name only when folders of several accounts must be told apart.
struct FolderLookup {
    bool listed = false;
    bool intoTrash = false;
    std::vector<std::string> folders;
};

// {"children": [...], "name": "...", "noteCount": n}; reading needs all three members.
void to_json(nlohmann::json& json, const FolderInfo& folder);
void from_json(const nlohmann::json& json, FolderInfo& folder);

}  // namespace velloran
