#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Scripting/ScriptNote.h"
#include "NoteKitCore/Scripting/ScriptReader.h"

namespace velloran {

// What the note service asks of the running Notes application.
class NoteSelection {
public:
    virtual ~NoteSelection() = default;

    // The note selected in Notes; NOT_FOUND when Notes reports none.
    virtual ScriptNote current() = 0;
    virtual NoteDoc document(const ScriptNote& from, const std::optional<std::string>& uuid) = 0;
    virtual std::vector<NoteDoc> documents(const std::vector<std::string>& scriptIDs) = 0;
};

// Notes through its scripts.
class ScriptSelection : public NoteSelection {
public:
    ScriptNote current() override { return reader_.current(); }
    NoteDoc document(const ScriptNote& from, const std::optional<std::string>& uuid) override {
        return ScriptReader::document(from, uuid);
    }
    std::vector<NoteDoc> documents(const std::vector<std::string>& scriptIDs) override {
        return reader_.documents(scriptIDs);
    }

private:
    ScriptReader reader_;
};

}  // namespace velloran
