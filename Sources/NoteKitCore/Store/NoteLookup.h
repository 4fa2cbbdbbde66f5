#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/StoredNote.h"

namespace velloran {

// The reads that find a note by what names it: the store reader's, and the note service's library over it.
class NoteLookup {
public:
    virtual ~NoteLookup() = default;

    virtual NoteDoc note(const std::string& uuid) = 0;
    // The note, its body decoded when the caller asks: after it has let go of the locks it read it under.
    virtual StoredNote storedNote(const std::string& uuid) { return StoredNote(note(uuid)); }
    virtual NoteMeta metaForUUID(const std::string& uuid) = 0;
    // Absent when no note has that scripting id.
    virtual std::optional<NoteMeta> metaForScriptID(const std::string& scriptID) = 0;
    // Notes outside the trash with exactly that title, most recently modified first.
    virtual std::vector<NoteMeta> metasTitled(const std::string& title) = 0;
};

}  // namespace velloran
