/*
 * Decides whether a note may be edited and backs up its HTML before the caller writes. prepare()
 * judges the note by the database's metadata first, then has one of two readers fetch the body,
 * through Apple Events or through scripts. Both readers repeat the locked, shared and live-test
 * checks on what Notes reports by then. Every refusal leaves as an exception.
 */
#include "EditorKit/EditorLibrary.h"

#include <exception>

#include "EditorKit/NativeNoteReader.h"
#include "NoteKitCore/Document/LiveTestNote.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/NoteBackup.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/AppleEvents.h"

namespace velloran {

namespace {

const char* const notLiveTestNote = "实机测试仅限 Velloran测试 中的 VLLAB- 笔记。";
const char* const liveTestNoteChanged = "测试笔记已变化。";
const char* const cannotBackUp = "无法备份原笔记。";

}  // namespace

// `clock` is kept by reference and must outlive the library. An empty `countAttachments` is
// replaced here, so attachmentCount() calls it unchecked; an empty `readOnly` is not, and would
// throw std::bad_function_call at the first check.
EditorLibrary::EditorLibrary(std::shared_ptr<StoreReader> store, std::filesystem::path backupRoot, bool useNativeReader,
                             std::function<bool()> readOnly, std::shared_ptr<AppleEvents> appleEvents, Clock& clock,
                             AttachmentCounter countAttachments)
    : store_(std::move(store)),
      backupRoot_(std::move(backupRoot)),
      useNativeReader_(useNativeReader),
      readOnly_(std::move(readOnly)),
      appleEvents_(std::move(appleEvents)),
      clock_(clock),
      countAttachments_(countAttachments ? std::move(countAttachments)
                                         : [](const std::string& scriptID) { return ScriptReader().attachmentCount(scriptID); }) {}

NoteMeta EditorLibrary::prepare(const std::string& uuid, bool labOnly, std::optional<bool> nativeReader) const {
    if (readOnly_()) throw VelloranError::readOnlyMode;
    auto meta = store_->metaForUUID(uuid);
    if (meta.isLocked) throw VelloranError::locked;
    if (meta.isShared) throw VelloranError::sharedReadonly;
    if (labOnly && !LiveTestNote::matches(meta.title, meta.folderPath))
        throw VelloranError::invalidArgument(notLiveTestNote);
    const auto& scriptID = meta.ref.scriptID;
    if (!scriptID || scriptID->empty()) throw VelloranError::readFailed(cannotBackUp);
    // Stands after the refusals: a recent backup spares the reading and writing, not the checks
    // above.
    if (NoteBackup::isThrottled(uuid, clock_.now())) return meta;

    // An explicit false in `nativeReader` forces the scripts even where useNativeReader_ is true;
    // only nullopt falls back to it.
    auto html = nativeReader.value_or(useNativeReader_) ? readThroughNotes(uuid, *scriptID, labOnly)
                                                        : readThroughScripts(*scriptID, labOnly);
    try {
        NoteBackup::writeThrottled(html, uuid, backupRoot_, clock_.now());
    } catch (const std::exception& error) {
        // Rethrowing keeps prepare() from returning, so no edit follows a failed backup.
        throw NoteBackup::unwritable(backupRoot_, error);
    }
    // The switch may have been turned on while Notes was read: the backup stays, the write does not come.
    if (readOnly_()) throw VelloranError::readOnlyMode;
    return meta;
}

std::string EditorLibrary::readThroughNotes(const std::string& uuid, const std::string& scriptID, bool labOnly) const {
    auto original = NativeNoteReader::original(*appleEvents_, scriptID);
    if (original.locked) throw VelloranError::locked;
    if (original.shared) throw VelloranError::sharedReadonly;
    // The title comes from Notes' answer, the folder from a new lookup: prepare()'s metadata
    // predates the wait for Notes.
    auto current = store_->metaForUUID(uuid);
    if (labOnly && !LiveTestNote::matches(original.title, current.folderPath))
        throw VelloranError::invalidArgument(liveTestNoteChanged);
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(original.html);
}

std::string EditorLibrary::readThroughScripts(const std::string& scriptID, bool labOnly) const {
    auto notes = scripts_.notes({scriptID});
    // front() on an empty result would be undefined behaviour.
    if (notes.empty()) throw VelloranError::readFailed(cannotBackUp);
    auto& note = notes.front();
    if (note.isLocked) throw VelloranError::locked;
    if (note.isShared) throw VelloranError::sharedReadonly;
    if (labOnly && !LiveTestNote::matches(note.name, note.folderPath))
        throw VelloranError::invalidArgument(liveTestNoteChanged);
    return std::move(note.html);
}

}  // namespace velloran
