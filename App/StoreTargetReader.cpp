#include "App/StoreTargetReader.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteLibrary.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteService/NoteService.h"

namespace velloran {

IPCResult ServiceBackgroundWriter::write(IPCMethod method, const IPCParams& params) {
    bool rewritesBody = method == IPCMethod::append || method == IPCMethod::upsertSection;
    if (editor_ && rewritesBody && params.id) editor_->untilTypingPauses(*params.id);
    return service_->handle(method, params);
}

NoteDoc StoreTargetReader::document(const std::string& id) {
    StoreNoteLibrary library(store_);
    try {
        return NoteResolver::load(library, NoteIdentifier::parse(id));
    } catch (const VelloranError& error) {
        // Only whether there is one note to check matters here: the write itself resolves the same id
        // and tells the client what is wrong with it.
        if (error.code == "INVALID_ARGUMENT") throw VelloranError::notFound("笔记");
        throw;
    }
}

bool StoreTargetReader::endsWithLastBlock(const NoteDoc& note) {
    try {
        // The blocks leave empty paragraphs out: one at the end shows as a second line break there.
        return !store_->editorDocumentState(note.meta.ref.uuid).text().ends_with("\n\n");
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velloran
