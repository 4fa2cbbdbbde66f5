/*
 * Builds a full-text AND query from an evenly spread choice of terms.
 */
#include "NoteKitCore/Store/FullTextQuery.h"

#include <algorithm>

namespace velloran::FullTextQuery {

std::string allOf(const std::vector<std::string_view>& terms, size_t most) {
    size_t named = std::min(terms.size(), std::max<size_t>(most, 1));
    std::string out;
    for (size_t i = 0; i < named; ++i) {
        if (i > 0) out += " AND ";
        out += '"';
        // With 100 terms and 32 named, this picks indexes 0, 3, 6, 9 and so on up to 96.
        for (char c : terms[i * terms.size() / named]) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace velloran::FullTextQuery
