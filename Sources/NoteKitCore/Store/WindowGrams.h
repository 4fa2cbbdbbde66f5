#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// The window tables of the search index: for each note, windows of four characters, each as one of many
// buckets. A text of common trigrams can still be rare: every note holding its trigrams is a candidate
// whose text must be read, and the windows of four characters rule most of them out from the index alone.
// Two kinds of window are kept, each in a table of its own:
//  - junctions: the windows that reach across a space, where a phrase spans two words ("e and by");
//  - words: the windows within a word whose characters all come before the CJK blocks (the letters of
//    alphabets, digits and symbols), where a word is rare though its trigrams are common ("tint").
//    Ideographs and syllables are so many that their trigrams narrow on their own; their windows would
//    more than double the table.
// Only these windows are kept, and in buckets, so that the tables stay small; a bucket shared by other
// windows lets a few notes more through, which reading their texts still turns away.
//
// Characters are read and folded as TrigramPhrase reads them, so that every note holding a text holds
// the buckets of the text's windows; TrigramPhrase::registerFunction must have run once before any of
// these is used.
namespace velloran::WindowGrams {

enum class Kind { junction, word };

// The tokenizer of the kind's table, in the table's options.
std::string_view tokenizerName(Kind kind);

// Makes the tokenizers of both kinds known to a connection; every connection that writes or queries a
// window table needs them. Throws SQLiteError.
void registerTokenizers(sqlite3* db);

// The full-text query for the notes that hold the buckets of every window of the kind in the text, naming
// a bounded number of them (see FullTextQuery); absent when the text has none.
std::optional<std::string> match(Kind kind, std::string_view text);

}  // namespace velloran::WindowGrams
