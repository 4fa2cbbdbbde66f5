#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteService/NoteService.h"

namespace velloran {

StoredNote NoteService::stored(const std::string& id) {
    auto identifier = NoteIdentifier::parse(id);
    if (!library() && identifier.kind == NoteIdentifier::Kind::scriptID) {
        // Without the database, Notes itself still reads a note by its scripting id.
        auto documents = selection_->documents({identifier.text});
        if (!documents.empty() && documents.front().meta.ref.scriptID && !documents.front().meta.ref.scriptID->empty())
            return StoredNote(std::move(documents.front()));
        throw identifier.notFound();
    }
    return NoteResolver::stored(*libraryOrFail(), identifier);
}

NoteDoc NoteService::load(const std::string& id) {
    auto document = stored(id).decoded();
    // Rendering a long note costs as much again as decoding it.
    RequestStop::check();
    return document;
}

std::string NoteService::writeID(const std::string& id) {
    auto identifier = NoteIdentifier::parse(id);
    // A scripting id is written to through Notes alone; every other id needs the database.
    auto library = identifier.kind == NoteIdentifier::Kind::scriptID ? this->library() : libraryOrFail();
    return NoteResolver::writeID(library.get(), identifier);
}

std::pair<StoredNote, std::optional<std::string>> NoteService::currentNote() {
    try {
        ScriptNote selected = selection_->current();
        if (auto library = this->library()) {
            auto meta = library->metaForScriptID(selected.scriptID);
            if (meta && !meta->ref.uuid.empty()) return {library->storedNote(meta->ref.uuid), std::nullopt};
        }
        return {StoredNote(selection_->document(selected, std::nullopt)), std::nullopt};
    } catch (const VelloranError& error) {
        if (error.code != "NOT_FOUND") throw;
        // Neither a selected note nor one edited last: the answer says which two were looked for.
        const VelloranError neither("NOT_FOUND", std::string(noCurrentNote));
        auto focused = focusedNote_();
        auto library = this->library();
        if (!focused || focused->empty() || !library) throw neither;
        try {
            library->metaForUUID(*focused);
        } catch (...) {
            throw neither;
        }
        return {library->storedNote(*focused), std::string(focusedFallbackNotice)};
    }
}

}  // namespace velloran
