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

// {"children": [...], "name": "...", "noteCount": n}; reading needs all three members.
void to_json(nlohmann::json& json, const FolderInfo& folder);
void from_json(const nlohmann::json& json, FolderInfo& folder);

}  // namespace velloran
