#include <cmath>
#include <set>

#include "NoteKitCore/Document/LiveTestNote.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/FreedMemory.h"
#include "Platform/Log.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/UUID.h"

namespace velloran {

namespace {

// The Notes database's log must stay quiet this long before the index follows it; when it cannot be
// watched it is polled this often. Seconds.
constexpr double watchSilence = 10;
constexpr double watchPollInterval = 60;
// Dates closer than this count as the same modification.
constexpr double sameModification = 0.5;

// Ends a rebuild that shutting down interrupts.
struct IndexingStopped {};

// Why a note could not be indexed: a code for the log, and words for the user.
struct IndexFailure {
    std::string code;
    std::string reason;
};

IndexFailure indexFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VelloranError& error) {
        return {error.code, error.message};
    } catch (const SQLiteError& error) {
        if (error.diskFull()) return {"DISK_FULL", "磁盘已满"};
        return {"SQLITE_" + std::to_string(error.code), std::string("索引数据库出错：") + error.what()};
    } catch (const std::exception& error) {
        return {"unknown", error.what()};
    } catch (...) {
        return {"unknown", "未知错误"};
    }
}

}  // namespace

// Notes of the live-test folder stay out of the index unless live-test mode is on.
bool NoteService::belongsInIndex(const NoteMeta& meta) const {
    return labEnabled_() || !LiveTestNote::inFolder(meta.folderPath);
}

IndexSyncResult NoteService::syncIndex() {
    if (!indexUsable()) throw stateUnavailable();
    std::lock_guard guard(indexLock_);
    IndexSyncResult result;
    try {
        // A database gone meanwhile ends the synchronisation as any failure does, and searches say so.
        result = synchronise(*libraryOrFail());
    } catch (...) {
        indexProgress_.failed(indexFailure(std::current_exception()).reason);
        throw;
    }
    // What the synchronisation wrote is copied into the file, so that its log does not keep it on disk.
    try {
        searchStore_->checkpoint();
    } catch (...) {
        Log::error("service", "索引日志没能写回 reason={}", indexFailure(std::current_exception()).reason);
    }
    return result;
}

IndexSyncResult NoteService::synchronise(NoteLibrary& library) {
    // The index is read before the notes: a note written and indexed by a request in between is then in
    // the list as well, so it is never taken for a deleted one.
    auto indexed = searchStore_->indexedModified();
    std::vector<NoteMeta> notes;
    for (auto& meta : library.metasInFolder(std::nullopt))
        if (belongsInIndex(meta)) notes.push_back(std::move(meta));
    std::vector<const NoteMeta*> stale;
    for (const auto& meta : notes) {
        auto entry = indexed.find(meta.ref.uuid);
        if (entry == indexed.end() || !entry->second ||
            std::abs(meta.modified.timeIntervalSince(*entry->second)) >= sameModification)
            stale.push_back(&meta);
    }

    IndexSyncResult result;
    std::optional<std::string> firstReason;
    indexProgress_.reading(static_cast<int64_t>(stale.size()));
    for (const NoteMeta* meta : stale) {
        if (stopping_) break;
        IndexFailure failure;
        try {
            searchStore_->upsert(library.note(meta->ref.uuid));
            ++result.updated;
            indexProgress_.read();
            continue;
        } catch (...) {
            failure = indexFailure(std::current_exception());
        }
        try {
            searchStore_->upsertMetadata(*meta);
        } catch (...) {
        }
        ++result.failed;
        if (!firstReason) firstReason = failure.reason;
        indexProgress_.read();
        Log::error("service", "索引读取失败 uuid={} code={} reason={}", meta->ref.uuid, failure.code, failure.reason);
    }
    indexProgress_.synchronised(result.failed, firstReason.value_or(""));
    if (stopping_) return result;

    std::set<std::string> present;
    for (const auto& meta : notes) present.insert(meta.ref.uuid);
    for (const auto& [uuid, modified] : indexed) {
        if (present.count(uuid)) continue;
        searchStore_->remove(uuid);
        ++result.removed;
    }
    return result;
}

void NoteService::scheduleIndexSync(std::function<void()> completion) {
    // Without the state database a synchronisation cannot succeed before the next launch: none is tried,
    // and the status says why rather than that the index is catching up.
    if (stopping_ || !indexUsable()) return;
    {
        std::lock_guard guard(pendingLock_);
        if (indexSyncPending_) return;
        indexSyncPending_ = true;
    }
    // Said from now on, not once the job has listed the notes: a search meanwhile would find nothing and
    // say nothing of why.
    indexProgress_.queued();
    indexQueue_.async([this, completion = std::move(completion)] {
        if (stopping_) return;
        {
            std::lock_guard guard(pendingLock_);
            indexSyncPending_ = false;
        }
        // Read before the library is: a replacement after this one is caught up with by a later job.
        uint64_t replacements = libraryReplacements_;
        try {
            // Modification dates of another file's notes say nothing about this one's.
            if (indexOfReplacedLibrary_.exchange(false)) {
                rebuildIndex();
                indexedReplacements_ = replacements;
                Log::info("service", "索引已按新的备忘录数据库重建 count={}", indexCount());
            } else {
                auto result = syncIndex();
                indexedReplacements_ = replacements;
                Log::info("service", "索引同步 updated={} removed={} failed={}", result.updated, result.removed,
                          result.failed);
            }
        } catch (...) {
            if (!noteStateDamage(std::current_exception()))
                Log::error("service", "索引同步失败 reason={}", indexFailure(std::current_exception()).reason);
        }
        if (completion) completion();
    });
}

void NoteService::startAutomation() {
    std::lock_guard guard(watcherLock_);
    if (watcher_ || stopping_) return;
    std::filesystem::path database;
    if (auto library = this->library())
        database = library->databaseURL();
    else if (libraryOpener_)
        database = libraryOpener_->databaseURL;
    else
        return;
    automating_ = true;
    // SQLite keeps the log beside the database under the database's name plus "-wal".
    std::filesystem::path log = database;
    log += "-wal";
    watcher_ = std::make_unique<ChangeWatcher>(
        log, watchSilence, watchPollInterval, [this] { notesChanged(); }, clock_);
    watcher_->start();
    // Its policy is read on its queue, behind the start: from here on no change of the log goes unseen.
    // What was written before it began (the skills and templates made at launch) one synchronisation
    // catches up with.
    watcher_->quiet();
    if (unsynchronisedLibrary_.exchange(false) || library()) scheduleIndexSync();
}

void NoteService::notesChanged() {
    // A database that appears, or takes the place of the one read, is indexed as it opens.
    openLibrary();
    if (library()) scheduleIndexSync();
}

void NoteService::refreshNoteIndex(const std::string& uuid) {
    auto library = this->library();
    if (!library || !indexUsable()) return;
    try {
        // A note only read is held as the library shows it. That is told without the service lock, which
        // every other request would wait for meanwhile; the library and the index serialise their own reads.
        auto meta = library->metaForUUID(uuid);
        if (belongsInIndex(meta) && searchStore_->holds(meta)) return;
    } catch (...) {
        return;
    }
    std::lock_guard guard(lock_);
    library = this->library();
    if (!library) return;
    try {
        auto meta = library->metaForUUID(uuid);
        if (!meta.ref.uuid.empty() && !belongsInIndex(meta)) {
            searchStore_->remove(uuid);
        } else if (!searchStore_->holds(meta)) {
            // A note that was only read is held as it is: indexing a long one again costs many times reading it.
            searchStore_->upsert(library->note(uuid));
        }
    } catch (...) {
        noteStateDamage(std::current_exception());
    }
}

NoteMeta NoteService::rememberWritten(NoteMeta written) {
    if (!isUUIDString(written.ref.uuid) && written.ref.scriptID) {
        // A database that took the place of the one read is opened now.
        openLibrary();
        if (auto library = this->library()) {
            try {
                if (auto found = library->metaForScriptID(*written.ref.scriptID)) written = *found;
            } catch (...) {
                // The write stands; it is answered from what the writer knew.
            }
        }
    }
    auto library = this->library();
    if (!library || !indexUsable() || written.ref.uuid.empty()) return written;
    try {
        if (belongsInIndex(written)) {
            searchStore_->upsert(library->note(written.ref.uuid));
        } else {
            searchStore_->remove(written.ref.uuid);
        }
    } catch (...) {
        noteStateDamage(std::current_exception());
    }
    return written;
}

void NoteService::rebuildIndex() {
    if (!indexUsable()) throw stateUnavailable();
    {
        std::lock_guard guard(indexLock_);
        // The notes go in one at a time within one transaction, so the old index stays whole until the new
        // one is complete. The synchronisation after it indexes what the rebuild could not read.
        try {
            searchStore_->rebuild([library = this->library(), this](const auto& add) {
                if (!library) return;
                library->eachDocument([&](const NoteDoc& document) {
                    // Leaving by an exception drops what the rebuild wrote so far.
                    if (stopping_) throw IndexingStopped{};
                    if (belongsInIndex(document.meta)) add(document);
                });
            });
        } catch (...) {
        }
    }
    syncIndex();
    FreedMemory::giveBack();
}

void NoteService::stopIndexing() { stopping_ = true; }

int64_t NoteService::indexCount() {
    // Searches find none of the notes of a library that is gone.
    if (!indexUsable() || indexHoldsReplacedLibrary()) return 0;
    try {
        return searchStore_->count();
    } catch (...) {
        noteStateDamage(std::current_exception());
        return 0;
    }
}

}  // namespace velloran
