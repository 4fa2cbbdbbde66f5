#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The gram index of the search index: a full-text table whose tokenizer emits every character of a
// text and every pair of adjacent characters, so that texts too short for the trigram index can be
// narrowed down without reading every note. Characters are read and compared the way SQLite's LIKE
// reads them (its own UTF-8 decoding, only A to Z folded), so that every row a LIKE '%text%' matches
// holds all the grams of the text: the grams find candidates, LIKE still decides.
namespace velloran::NoteGrams {

// The tokenizer's name in a table's options.
inline constexpr std::string_view tokenizerName = "velloran_grams";

// Makes the tokenizer known to a connection; every connection that writes or queries a table using it
// needs it. Throws SQLiteError.
void registerTokenizer(sqlite3* db);

// The full-text query that a row holds every gram of each text, naming a bounded number of them (see
// FullTextQuery), or nothing when the grams cannot stand for the texts (a NUL character, which ends a
// text for LIKE, or no character at all).
std::optional<std::string> match(const std::vector<std::string_view>& texts);

}  // namespace velloran::NoteGrams
