/*
 * Looks a note's HTML up under the lock, asks the reader without it on a miss, then takes the lock
 * again to store the answer. The list keeps entries in order of use, the map points into it by
 * script id, and bytes_ sums their HTML sizes. keep() and drop() change all three together, so
 * drop() must run with the mutex held.
 */
#include "NoteKitCore/Store/TableHTMLCache.h"

namespace velloran {

TableHTMLCache::TableHTMLCache(std::shared_ptr<const TableHTMLReader> reader, size_t maxEntries, size_t maxBytes)
    : reader_(std::move(reader)), maxEntries_(maxEntries), maxBytes_(maxBytes) {}

std::optional<std::string> TableHTMLCache::html(const std::string& scriptID, Date modified) const {
    {
        std::lock_guard lock(mutex_);
        if (auto found = byID_.find(scriptID); found != byID_.end()) {
            if (found->second->modified == modified.secondsSinceReferenceDate) {
                // Splicing moves the node without invalidating the iterator that byID_ holds.
                recent_.splice(recent_.begin(), recent_, found->second);
                return found->second->html;
            }
            drop(found->second);
        }
    }
    // The script runs without the lock, so other notes' reads are not held up by it.
    auto answer = reader_->html({scriptID});
    if (answer.empty()) return std::nullopt;
    keep(scriptID, modified, answer.front());
    return std::move(answer.front());
}

void TableHTMLCache::keep(const std::string& scriptID, Date modified, const std::string& html) const {
    // An answer larger than the whole budget would push out the other entries and then itself.
    if (html.size() > maxBytes_ || maxEntries_ == 0) return;
    std::lock_guard lock(mutex_);
    // Another thread may have read the same note meanwhile; the later answer wins.
    if (auto found = byID_.find(scriptID); found != byID_.end()) drop(found->second);
    recent_.push_front(Entry{scriptID, modified.secondsSinceReferenceDate, html});
    byID_[scriptID] = recent_.begin();
    bytes_ += html.size();
    while (recent_.size() > maxEntries_ || bytes_ > maxBytes_) drop(std::prev(recent_.end()));
}

void TableHTMLCache::drop(std::list<Entry>::iterator entry) const {
    bytes_ -= entry->html.size();
    byID_.erase(entry->scriptID);
    recent_.erase(entry);
}

}  // namespace velloran
