#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "NoteKitCore/Document/TableHTMLReader.h"
#include "Platform/Date.h"

namespace velloran {

// The HTML that the table reader gave for a note, kept by scripting id and modification date: a note
// read again without a change starts no script. A newer (or older) date misses and replaces the entry.
// Bounded by entries and bytes, the least recently used going first. Safe to use from several threads.
class TableHTMLCache {
public:
    static constexpr size_t defaultMaxEntries = 64;
    static constexpr size_t defaultMaxBytes = 16u << 20;

    explicit TableHTMLCache(std::shared_ptr<const TableHTMLReader> reader, size_t maxEntries = defaultMaxEntries,
                            size_t maxBytes = defaultMaxBytes);

    // The note's HTML, from the cache or the reader (nullopt when the reader answers nothing). The
    // reader's failures pass through and leave nothing behind.
    std::optional<std::string> html(const std::string& scriptID, Date modified) const;

private:
    struct Entry {
        std::string scriptID;
        double modified;
        std::string html;
    };

    void keep(const std::string& scriptID, Date modified, const std::string& html) const;
    void drop(std::list<Entry>::iterator entry) const;

    std::shared_ptr<const TableHTMLReader> reader_;
    size_t maxEntries_;
    size_t maxBytes_;
    mutable std::mutex mutex_;
    mutable std::list<Entry> recent_;  // most recently used first
    mutable std::unordered_map<std::string, std::list<Entry>::iterator> byID_;
    mutable size_t bytes_ = 0;
};

}  // namespace velloran
