#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

// The reads that find a note by what names it: the store reader's, and the note service's library over it.
class NoteLookup {
public:
    virtual ~NoteLookup() = default;

    virtual NoteDoc note(const std::string& uuid) = 0;
    virtual NoteMeta metaForUUID(const std::string& uuid) = 0;
    // Absent when no note has that scripting id.
    virtual std::optional<NoteMeta> metaForScriptID(const std::string& scriptID) = 0;
    // Notes outside the trash with exactly that title, most recently modified first.
    virtual std::vector<NoteMeta> metasTitled(const std::string& title) = 0;
};

}  // namespace velloran
