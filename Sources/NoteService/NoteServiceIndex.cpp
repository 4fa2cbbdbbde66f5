#include <cmath>
#include <set>

#include "NoteKitCore/Document/LiveTestNote.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/FreedMemory.h"
#include "Platform/Log.h"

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

}  // namespace

// Notes of the live-test folder stay out of the index unless live-test mode is on.
bool NoteService::belongsInIndex(const NoteMeta& meta) const {
    return labEnabled_() || !LiveTestNote::inFolder(meta.folderPath);
}

IndexSyncResult NoteService::syncIndex() {
    if (!library_ || !searchStore_) throw VelloranError::permissionDB;
    std::lock_guard guard(indexLock_);
    // The index is read before the notes: a note written and indexed by a request in between is then in
    // the list as well, so it is never taken for a deleted one.
    auto indexed = searchStore_->indexedModified();
    std::vector<NoteMeta> notes;
    for (auto& meta : library_->metasInFolder(std::nullopt))
        if (belongsInIndex(meta)) notes.push_back(std::move(meta));

    IndexSyncResult result;
    for (const auto& meta : notes) {
        if (stopping_) return result;
        auto entry = indexed.find(meta.ref.uuid);
        if (entry != indexed.end() && entry->second &&
            std::abs(meta.modified.timeIntervalSince(*entry->second)) < sameModification)
            continue;
        std::string code;
        try {
            searchStore_->upsert(library_->note(meta.ref.uuid));
            ++result.updated;
            continue;
        } catch (const VelloranError& error) {
            code = error.code;
        } catch (...) {
            code = "unknown";
        }
        try {
            searchStore_->upsertMetadata(meta);
        } catch (...) {
        }
        ++result.failed;
        Log::error("service", "索引读取失败 uuid={} code={}", meta.ref.uuid, code);
    }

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
    if (stopping_) return;
    {
        std::lock_guard guard(pendingLock_);
        if (indexSyncPending_) return;
        indexSyncPending_ = true;
    }
    indexQueue_.async([this, completion = std::move(completion)] {
        if (stopping_) return;
        {
            std::lock_guard guard(pendingLock_);
            indexSyncPending_ = false;
        }
        try {
            auto result = syncIndex();
            Log::info("service", "索引同步 updated={} removed={} failed={}", result.updated, result.removed,
                      result.failed);
        } catch (...) {
            Log::error("service", "索引同步失败");
        }
        if (completion) completion();
    });
}

void NoteService::startAutomation() {
    std::lock_guard guard(watcherLock_);
    if (!library_ || watcher_ || stopping_) return;
    // SQLite keeps the log beside the database under the database's name plus "-wal".
    std::filesystem::path log = library_->databaseURL();
    log += "-wal";
    watcher_ = std::make_unique<ChangeWatcher>(
        log, watchSilence, watchPollInterval, [this] { scheduleIndexSync(); }, clock_);
    watcher_->start();
    // Its policy is read on its queue, behind the start: from here on no change of the log goes unseen.
    watcher_->quiet();
}

void NoteService::refreshNoteIndex(const std::string& uuid) {
    std::lock_guard guard(lock_);
    if (!library_ || !searchStore_) return;
    try {
        auto meta = library_->metaForUUID(uuid);
        if (!meta.ref.uuid.empty() && !belongsInIndex(meta)) {
            searchStore_->remove(uuid);
        } else {
            searchStore_->upsert(library_->note(uuid));
        }
    } catch (...) {
    }
}

void NoteService::remember(const NoteMeta& meta) {
    if (!library_ || !searchStore_ || meta.ref.uuid.empty()) return;
    try {
        if (belongsInIndex(meta)) {
            searchStore_->upsert(library_->note(meta.ref.uuid));
        } else {
            searchStore_->remove(meta.ref.uuid);
        }
    } catch (...) {
    }
}

void NoteService::rebuildIndex() {
    if (!searchStore_) throw VelloranError::permissionDB;
    {
        std::lock_guard guard(indexLock_);
        // The notes go in one at a time within one transaction, so the old index stays whole until the new
        // one is complete. The synchronisation after it indexes what the rebuild could not read.
        try {
            searchStore_->rebuild([this](const auto& add) {
                if (!library_) return;
                library_->eachDocument([&](const NoteDoc& document) {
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
    if (!searchStore_) return 0;
    try {
        return searchStore_->count();
    } catch (...) {
        return 0;
    }
}

}  // namespace velloran
