#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"

namespace velloran {

// A request to the search index.
struct SearchQuery {
    enum class DateField { created, modified };
    enum class Sort { relevance, time };

    std::optional<std::string> query;   // absent, or empty after trimming: no text filter
    std::optional<std::string> folder;  // a folder name, or a path in the form of folderFilter()
    std::optional<std::string> tag;
    std::optional<Date> since;
    std::optional<Date> until;
    DateField dateField = DateField::modified;
    int64_t limit = 20;  // below 1: no hits
    Sort sort = Sort::relevance;

    bool operator==(const SearchQuery&) const = default;

    // The folder filter for a path of folder names, root first, in the form the index stores folder
    // paths in, so that it matches the notes of that path and of any path that contains it.
    static std::string folderFilter(const std::vector<std::string>& path);
};

std::string_view toString(SearchQuery::DateField field);
std::optional<SearchQuery::DateField> parseDateField(std::string_view text);

struct SearchHit {
    NoteMeta meta;
    std::string snippet;

    bool operator==(const SearchHit&) const = default;
};

struct TagCount {
    std::string name;
    int64_t count = 0;

    bool operator==(const TagCount&) const = default;
};

}  // namespace velloran
