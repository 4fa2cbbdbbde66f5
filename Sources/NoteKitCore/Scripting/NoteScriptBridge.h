#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Scripting/ScriptNote.h"

namespace velloran {

// One command for the write script.
struct ScriptCommand {
    enum class Kind { create, read, setBody, move, show, showFolder };

    Kind kind = Kind::read;
    std::optional<std::string> scriptID;  // the target note; none for create and showFolder
    std::vector<std::string> folder;      // a folder path, outermost first; may start with an account
    std::optional<std::string> html;      // the body to write
    bool createFolder = false;            // make the folders of the path that are missing
    bool allowShared = false;             // allow changing a note shared with other people
    // For set-body: the modification date of the read the new body was made from. The script refuses
    // with CONFLICT when the note has changed since, so that nothing typed in between is lost.
    std::optional<Date> expectedModified;

    bool operator==(const ScriptCommand&) const = default;
};

// "create", "read", "set-body", "move", "show", "show-folder"
std::string_view toString(ScriptCommand::Kind kind);
std::optional<ScriptCommand::Kind> parseScriptCommandKind(std::string_view text);

// The note as the write script reports it after the command: the same record the read scripts give.
using ScriptReply = ScriptNote;

// Has Notes carry out one command and describes the note afterwards. Blocks for the script's run.
class NoteScriptBridge {
public:
    virtual ~NoteScriptBridge() = default;
    virtual ScriptReply perform(const ScriptCommand& command) const = 0;
};

}  // namespace velloran
