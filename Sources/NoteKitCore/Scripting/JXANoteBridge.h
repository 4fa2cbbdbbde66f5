#pragma once

#include "NoteKitCore/Scripting/NoteScriptBridge.h"

namespace velloran {

// The write bridge over the write script: each command runs "write.js" with its "payload.json" (the note
// body never goes on a command line) in a fresh private temporary folder that goes when the call ends.
// Failures that Notes or the script report become VelloranError values by their wording on standard
// error; errors of the file system and of writing the payload pass through as they are.
class JXANoteBridge : public NoteScriptBridge {
public:
    ScriptReply perform(const ScriptCommand& command) const override;
};

}  // namespace velloran
