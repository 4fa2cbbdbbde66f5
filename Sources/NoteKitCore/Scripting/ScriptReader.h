#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/TableHTMLReader.h"
#include "NoteKitCore/Scripting/ScriptNote.h"

namespace velloran {

// Reads notes from the running Notes application through its scripts: what only Notes can tell (the
// selected note, a body as Notes renders it, the attachments Notes counts). Holds no state; every run
// writes its script into a fresh temporary file or folder and removes it again. Each call blocks for
// its scripts' runs. Failures are VelloranError values; errors of the file system and of reading the
// scripts' JSON pass through as they are.
class ScriptReader : public TableHTMLReader {
public:
    // The notes of the ids that are not empty, in their order; read 50 to a run of the read script, and
    // failing whole when one run fails.
    std::vector<ScriptNote> notes(const std::vector<std::string>& scriptIDs) const;
    std::vector<NoteDoc> documents(const std::vector<std::string>& scriptIDs) const;
    // As notes(), only the bodies.
    std::vector<std::string> html(const std::vector<std::string>& scriptIDs) const override;
    int64_t attachmentCount(const std::string& scriptID) const;
    // The note selected in Notes (the first of several); "NOT_FOUND" when there is none.
    ScriptNote current() const;

    // The note as a document: blocks from its HTML (none when locked), the account from the first
    // element of its folder path, and the note's link when its UUID is known.
    static NoteDoc document(const ScriptNote& note, const std::optional<std::string>& uuid);

private:
    std::vector<ScriptNote> readBatch(const std::vector<std::string>& scriptIDs) const;
};

}  // namespace velloran
