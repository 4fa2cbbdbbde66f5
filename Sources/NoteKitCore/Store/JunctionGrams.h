#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// The junction table of the search index: for each note, the windows of four characters that reach
// across a space, each as one of 4096 buckets. A phrase of common trigrams can still be rare, mostly
// where it spans two words ("e and by"): every note holding its trigrams is a candidate whose text must
// be read, and the windows across its spaces rule most of them out from the index alone. Only the
// windows across a space are kept, and in buckets, so that the table stays small; a bucket shared by
// other windows lets a few notes more through, which reading their texts still turns away.
//
// Characters are read and folded as TrigramPhrase reads them, so that every note holding a phrase holds
// the buckets of the phrase's windows; TrigramPhrase::registerFunction must have run once before any of
// these is used.
namespace velloran::JunctionGrams {

inline constexpr std::string_view tokenizerName = "velloran_junctions";

// Makes the tokenizer known to a connection; every connection that writes or queries a table using it
// needs it. Throws SQLiteError.
void registerTokenizer(sqlite3* db);

// The full-text query for the notes that hold the buckets of every window across a space of the text;
// absent when the text has none.
std::optional<std::string> match(std::string_view text);

}  // namespace velloran::JunctionGrams
