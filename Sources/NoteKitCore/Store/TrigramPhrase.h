#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// Phrases of the search index's trigram table, which keeps which notes hold each trigram but not
// where: positions would take most of the file. A phrase's candidates are the notes that hold every
// one of its trigrams; the phrase is then looked for in their texts, read and folded character by
// character exactly as the table's tokenizer reads them, so that the notes found and the instances
// counted are those a table with positions would give.
namespace velloran::TrigramPhrase {

// The SQL function velloran_phrase_instances(text, value, ...): how often the text occurs in the
// values together, overlapping occurrences each counted, as the trigram tokenizer sees them (each value
// read up to its first NUL); 0 for a text of fewer than three characters.
inline constexpr std::string_view functionName = "velloran_phrase_instances";

// Makes the function known to a connection; the first call also learns the tokenizer's folding of
// every character from the engine. Throws SQLiteError.
void registerFunction(sqlite3* db);

// The full-text query for the notes that hold every trigram of the text; absent when the text has
// fewer than three characters before a NUL, which no note holds as a phrase.
std::optional<std::string> candidates(std::string_view text);

}  // namespace velloran::TrigramPhrase
