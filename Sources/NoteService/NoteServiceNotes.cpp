#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteResolver.h"
#include "NoteService/NoteService.h"

namespace velloran {

NoteLibrary& NoteService::libraryOrFail() const {
    if (!library_) throw VelloranError::permissionDB;
    return *library_;
}

NoteDoc NoteService::load(const std::string& id) {
    auto identifier = NoteIdentifier::parse(id);
    if (!library_ && identifier.kind == NoteIdentifier::Kind::scriptID) {
        // Without the database, Notes itself still reads a note by its scripting id.
        auto documents = selection_->documents({identifier.text});
        if (!documents.empty() && documents.front().meta.ref.scriptID && !documents.front().meta.ref.scriptID->empty())
            return documents.front();
        throw VelloranError::notFound("笔记");
    }
    return NoteResolver::load(libraryOrFail(), identifier);
}

std::string NoteService::writeID(const std::string& id) {
    return NoteResolver::writeID(library_.get(), NoteIdentifier::parse(id));
}

std::pair<NoteDoc, std::optional<std::string>> NoteService::loadCurrent() {
    try {
        ScriptNote selected = selection_->current();
        if (library_) {
            auto meta = library_->metaForScriptID(selected.scriptID);
            if (meta && !meta->ref.uuid.empty()) return {library_->note(meta->ref.uuid), std::nullopt};
        }
        return {selection_->document(selected, std::nullopt), std::nullopt};
    } catch (const VelloranError& error) {
        if (error.code != "NOT_FOUND") throw;
        auto focused = focusedNote_();
        if (!focused || focused->empty() || !library_) throw;
        try {
            library_->metaForUUID(*focused);
        } catch (...) {
            throw error;
        }
        return {library_->note(*focused), std::string(focusedFallbackNotice)};
    }
}

}  // namespace velloran
