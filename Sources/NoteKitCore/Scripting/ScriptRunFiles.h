#pragma once

#include "Platform/RunFolder.h"

// The files of one script run: they hold scripts, payloads and replies (note bodies among them), so they
// live in a folder of the run's own in the user's private temporary folder, which goes when the run
// ends, whatever its outcome; a run whose process died leaves it to TemporaryFolder::removeAbandoned().
namespace velloran::ScriptRunFiles {

// What a run's files serve; the kind is part of their folder's name.
enum class Kind {
    write,            // the write script with its payload (the note's new body)
    script,           // the read script
    current,          // the script that reads the selected note
    attachmentCount,  // the script that counts a note's attachments
};

// A new folder "velloran-<kind>-<UUID>" there. Throws std::filesystem::filesystem_error.
RunFolder makeFolder(Kind kind);

}  // namespace velloran::ScriptRunFiles
