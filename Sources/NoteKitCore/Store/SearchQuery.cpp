/*
 * Turns the date field of a search into its text and back; parsing is case-sensitive and gives
 * nothing for unknown text.
 */
#include "NoteKitCore/Store/SearchQuery.h"

namespace velloran {

std::string_view toString(SearchQuery::DateField field) {
    return field == SearchQuery::DateField::created ? "created" : "modified";
}

std::optional<SearchQuery::DateField> parseDateField(std::string_view text) {
    if (text == "created") return SearchQuery::DateField::created;
    if (text == "modified") return SearchQuery::DateField::modified;
    return std::nullopt;
}

}  // namespace velloran
