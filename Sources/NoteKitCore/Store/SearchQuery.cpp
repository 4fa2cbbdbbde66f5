#include "NoteKitCore/Store/SearchQuery.h"

namespace velloran {

std::string SearchQuery::folderFilter(const std::vector<std::string>& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += nameSeparator;
        out += path[i];
    }
    return out;
}

std::string_view toString(SearchQuery::DateField field) {
    return field == SearchQuery::DateField::created ? "created" : "modified";
}

std::optional<SearchQuery::DateField> parseDateField(std::string_view text) {
    if (text == "created") return SearchQuery::DateField::created;
    if (text == "modified") return SearchQuery::DateField::modified;
    return std::nullopt;
}

}  // namespace velloran
