#include "App/StoreTargetReader.h"

#include "EditorKit/NativeWrites.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteLibrary.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteService/NoteService.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

// How many times a script write runs while the user's keys keep changing the note under it: pausing and
// resuming at a usual pace, about as long as a write waits for one pause.
constexpr int typingTries = 5;

}  // namespace

IPCResult writeInTypingPause(EditorWrites& editor, const std::string& id, const std::function<IPCResult()>& write) {
    auto typed = editor.untilTypingPauses(id);
    for (int tries = 1;; ++tries) {
        try {
            return write();
        } catch (const IPCFailure& failure) {
            if (failure.code != VelloranError::conflict.code || !typed) throw;
            // Keys typed since the pause changed the note: the write goes again at the next one. Without any,
            // some other hand changed it, which the client hears of.
            auto typedNow = editor.untilTypingPauses(id);
            if (typedNow == typed) throw;
            if (tries == typingTries) throw IPCFailure(failure.code, std::string(NativeWrites::typingMessage));
            Log::info("write", "脚本写入时用户在备忘录里接着输入，等输入停下后再写 tries={}", tries);
            typed = typedNow;
        }
    }
}

IPCResult ServiceBackgroundWriter::write(IPCMethod method, const IPCParams& params) {
    bool rewritesBody = method == IPCMethod::append || method == IPCMethod::upsertSection;
    auto handle = [&] { return service_->handle(method, params); };
    if (!editor_ || !rewritesBody || !params.id) return handle();
    return writeInTypingPause(*editor_, *params.id, handle);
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
