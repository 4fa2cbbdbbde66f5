/*
 * Turns one loosely typed JSON object into a ScriptNote. Each field goes through a small typed
 * reader, and the readers share one lookup that gives null for an absent key, so an absent key and
 * a value of the wrong type end in the same default.
 */
#include "NoteKitCore/Scripting/ScriptNote.h"

#include <nlohmann/json.hpp>

namespace velloran {

namespace {

// The result points into `object` and is valid only as long as that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

Date date(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return Date{};
    return Date::parseISO8601(value->get_ref<const std::string&>()).value_or(Date{});
}

std::vector<std::string> texts(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : *value) {
        // One element that is no string empties the whole list: ["A", 3] gives {}, not {"A"}, so a
        // path is never returned with a level left out.
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

ScriptNote ScriptNote::decoded(const nlohmann::json& object) {
    return ScriptNote{text(object, "id"),          text(object, "name"),       text(object, "html"),
                      texts(object, "folderPath"), flag(object, "passwordProtected"), flag(object, "shared"),
                      date(object, "created"),     date(object, "modified")};
}

}  // namespace velloran
