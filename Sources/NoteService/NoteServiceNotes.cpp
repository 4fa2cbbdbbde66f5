#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteService/NoteService.h"

namespace velloran {

NoteDoc NoteService::load(const std::string& id) {
    auto identifier = NoteIdentifier::parse(id);
    if (!library() && identifier.kind == NoteIdentifier::Kind::scriptID) {
        // Without the database, Notes itself still reads a note by its scripting id.
        auto documents = selection_->documents({identifier.text});
        if (!documents.empty() && documents.front().meta.ref.scriptID && !documents.front().meta.ref.scriptID->empty())
            return documents.front();
        throw identifier.notFound();
    }
    auto document = NoteResolver::load(*libraryOrFail(), identifier);
    // Rendering a long note costs as much again as reading it.
    RequestStop::check();
    return document;
}

std::string NoteService::writeID(const std::string& id) {
    auto identifier = NoteIdentifier::parse(id);
    // A scripting id is written to through Notes alone; every other id needs the database.
    auto library = identifier.kind == NoteIdentifier::Kind::scriptID ? this->library() : libraryOrFail();
    return NoteResolver::writeID(library.get(), identifier);
}

std::pair<NoteDoc, std::optional<std::string>> NoteService::loadCurrent() {
    try {
        ScriptNote selected = selection_->current();
        if (auto library = this->library()) {
            auto meta = library->metaForScriptID(selected.scriptID);
            if (meta && !meta->ref.uuid.empty()) return {library->note(meta->ref.uuid), std::nullopt};
        }
        return {selection_->document(selected, std::nullopt), std::nullopt};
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
        return {library->note(*focused), std::string(focusedFallbackNotice)};
    }
}

}  // namespace velloran
