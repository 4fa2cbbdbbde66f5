#pragma once

#include <string_view>

struct sqlite3;

// The order of the search index's full-text matches, best first: the value of FTS5's bm25() with
// every column weighted alike, to the last bit, but with the row's size in tokens passed in (its
// docsize entry, which the query reads in the same pass) instead of looked up by a statement of its
// own for every row, which is most of what bm25() costs over many matches.
namespace velloran::FullTextRank {

// The function's name in a query: velloran_rank(<table>, <the row's docsize sz>).
inline constexpr std::string_view functionName = "velloran_rank";

// Makes the function known to a connection. Throws SQLiteError.
void registerFunction(sqlite3* db);

}  // namespace velloran::FullTextRank
