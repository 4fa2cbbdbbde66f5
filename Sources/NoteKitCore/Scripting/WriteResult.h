#pragma once

#include <filesystem>
#include <optional>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

// The outcome of a write: the note's metadata after it, and the backup taken before it (none for a
// new note).
struct WriteResult {
    NoteMeta meta;
    std::optional<std::filesystem::path> backupURL;

    bool operator==(const WriteResult&) const = default;
};

}  // namespace velloran
