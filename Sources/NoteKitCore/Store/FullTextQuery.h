#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The queries the search index asks its full-text tables: notes that hold every one of some terms. The
// engine looks each term of a query up on its own, and its parse of the query grows faster than the terms
// do: the trigrams of a text of 60,000 ideographs kept a search busy for many seconds before any note was
// read, with no stop asked in between. So a query names a bounded number of the terms, spread over them:
// every note that holds all the terms holds those named, and the few more notes found are turned away
// where the searches count the text itself in each.
namespace velloran::FullTextQuery {

// Past a few dozen terms, each further one rules out almost nothing a text's own count would not.
inline constexpr size_t mostTerms = 32;

// The query for the notes that hold all of the terms (each once, none empty), each quoted, its double quotes
// doubled; at most `most` (at least one) of them, picked evenly over the list. Empty for no terms.
std::string allOf(const std::vector<std::string_view>& terms, size_t most = mostTerms);

}  // namespace velloran::FullTextQuery
