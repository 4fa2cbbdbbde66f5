#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

// A note's stored body as the library holds it, for looking at what a write left behind.
namespace velloran::NoteDump {

// {"runs": [...], "text": ..., "title": ..., "uuid": ...} of the note with this UUID (either letter
// case); each run lists its length and the attributes it sets. A note without a body has no text and no
// runs. Throws when the library does not open, the note is not there or its body does not decode.
nlohmann::json json(const std::filesystem::path& databasePath, const std::string& uuid);

}  // namespace velloran::NoteDump
