#pragma once

#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// A note whose body cannot be read, and why.
struct UnreadableNote {
    NoteMeta meta;
    VelloranError error;
};

// The notes of one folder: those read, and those whose body cannot be, which the listing goes on without.
struct FolderDocuments {
    std::vector<NoteDoc> notes;
    std::vector<UnreadableNote> unreadable;
};

}  // namespace velloran
