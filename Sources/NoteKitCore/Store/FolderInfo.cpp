/*
 * Converts folder trees to and from JSON, recursing through the children by way of the vector
 * conversion.
 */
#include "NoteKitCore/Store/FolderInfo.h"

#include <nlohmann/json.hpp>

namespace velloran {

void to_json(nlohmann::json& json, const FolderInfo& folder) {
    json = nlohmann::json{{"name", folder.name}, {"noteCount", folder.noteCount}, {"children", folder.children}};
}

void from_json(const nlohmann::json& json, FolderInfo& folder) {
    // Reading 2.5 with get<int64_t>() would quietly cut it to 2, so a non-integer is refused
    // first.
    if (!json.at("noteCount").is_number_integer()) {
        throw nlohmann::json::type_error::create(302, "noteCount must be an integer", &json);
    }
    folder.name = json.at("name").get<std::string>();
    folder.noteCount = json.at("noteCount").get<int64_t>();
    folder.children = json.at("children").get<std::vector<FolderInfo>>();
}

}  // namespace velloran
