#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"

namespace velloran {

// A note as Notes reports it through its scripting interface.
struct ScriptNote {
    std::string scriptID;
    std::string name;
    std::string html;
    std::vector<std::string> folderPath;
    bool isLocked = false;
    bool isShared = false;
    Date created;
    Date modified;

    bool operator==(const ScriptNote&) const = default;
};

// What the note service asks of the running Notes application.
class NoteSelection {
public:
    virtual ~NoteSelection() = default;

    // The note selected in Notes; NOT_FOUND when Notes reports none.
    virtual ScriptNote current() = 0;
    virtual NoteDoc document(const ScriptNote& from, const std::optional<std::string>& uuid) = 0;
    virtual std::vector<NoteDoc> documents(const std::vector<std::string>& scriptIDs) = 0;
};

}  // namespace velloran
