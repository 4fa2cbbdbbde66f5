#include "App/StoreTargetReader.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

IPCResult ServiceBackgroundWriter::write(IPCMethod method, const IPCParams& params) {
    return service_->handle(method, params);
}

NoteDoc StoreTargetReader::document(const std::string& id) {
    auto trimmed = Unicode::trimSpaceAndLines(id);
    if (trimmed.starts_with("x-coredata://")) {
        auto meta = store_->metaForScriptID(trimmed);
        if (!meta) throw VelloranError::notFound("笔记");
        return store_->note(meta->ref.uuid);
    }
    if (isUUIDString(trimmed)) return store_->note(trimmed);
    auto titled = store_->metasTitled(trimmed);
    if (titled.size() != 1) throw VelloranError::notFound("笔记");
    return store_->note(titled.front().ref.uuid);
}

}  // namespace velloran
