#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "NoteKitCore/Document/ParsedNote.h"

namespace velloran {
class SQLiteConnection;
}

// A note's stored body as the library holds it, for looking at what a write left behind and for the
// desktop session's editor to open.
namespace velloran::NoteDump {

struct StoredNote {
    int64_t pk = 0;
    std::string uuid;
    std::string title;
    ParsedNote body;  // empty for a note without a body
};

// The note with this UUID (either letter case); none when there is none. Throws when its body does not
// decode.
std::optional<StoredNote> stored(SQLiteConnection& db, const std::string& uuid);

// {"runs": [...], "text": ..., "title": ..., "uuid": ...} of the note with this UUID (either letter
// case); each run lists its length and the attributes it sets. A note without a body has no text and no
// runs. Throws when the library does not open, the note is not there or its body does not decode.
nlohmann::json json(const std::filesystem::path& databasePath, const std::string& uuid);

}  // namespace velloran::NoteDump
