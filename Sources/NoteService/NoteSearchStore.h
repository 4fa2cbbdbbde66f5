#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/SearchQuery.h"

namespace velloran {

// The note service's view of its full-text search index.
class NoteSearchStore {
public:
    virtual ~NoteSearchStore() = default;

    // Each gives up with SearchStopped once `stopAsked` answers true.
    virtual std::vector<SearchHit> search(const SearchQuery& query, const SearchIndex::StopAsked& stopAsked) = 0;
    // The notes that hold every word of the query's text.
    virtual std::vector<SearchHit> searchEveryWord(const SearchQuery& query,
                                                   const SearchIndex::StopAsked& stopAsked) = 0;
    virtual int64_t count() = 0;
    virtual std::vector<TagCount> tagCounts() = 0;
    virtual void upsert(const NoteDoc& document) = 0;
    // An entry from metadata alone, for a note whose body could not be read; it has no indexed date.
    virtual void upsertMetadata(const NoteMeta& meta) = 0;
    virtual void remove(const std::string& uuid) = 0;
    virtual void rebuild(const DocumentSource& source) = 0;
    // The modification date indexed for each note; none where only the metadata is indexed.
    virtual std::map<std::string, std::optional<Date>> indexedModified() = 0;
    virtual std::vector<std::string> linkSources(const std::string&) { return {}; }
    // Whether the index holds the note as this metadata shows it; false when it cannot tell.
    virtual bool holds(const NoteMeta&) { return false; }
    // Copies what the writes so far left in the write-ahead log into the file and empties the log.
    virtual void checkpoint() {}
    // Whether tables an older index lacked are still being filled; searches answer meanwhile.
    virtual bool fillingTables() { return false; }
};

class SearchIndexStore : public NoteSearchStore {
public:
    explicit SearchIndexStore(std::shared_ptr<SearchIndex> index) : index_(std::move(index)) {}

    std::vector<SearchHit> search(const SearchQuery& query, const SearchIndex::StopAsked& stopAsked) override {
        return index_->search(query, stopAsked);
    }
    std::vector<SearchHit> searchEveryWord(const SearchQuery& query, const SearchIndex::StopAsked& stopAsked) override {
        return index_->searchEveryWord(query, stopAsked);
    }
    int64_t count() override { return index_->count(); }
    std::vector<TagCount> tagCounts() override { return index_->tagCounts(); }
    void upsert(const NoteDoc& document) override { index_->upsert(document); }
    void upsertMetadata(const NoteMeta& meta) override { index_->upsertMetadata(meta); }
    void remove(const std::string& uuid) override { index_->remove(uuid); }
    void rebuild(const DocumentSource& source) override { index_->rebuild(source); }
    std::map<std::string, std::optional<Date>> indexedModified() override { return index_->indexedModified(); }
    std::vector<std::string> linkSources(const std::string& target) override { return index_->linkSources(target); }
    bool holds(const NoteMeta& meta) override { return index_->holds(meta); }
    void checkpoint() override { index_->checkpoint(); }
    bool fillingTables() override { return index_->fillingWindows(); }

private:
    std::shared_ptr<SearchIndex> index_;
};

}  // namespace velloran
