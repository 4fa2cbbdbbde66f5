#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/SQLiteDatabase.h"

struct sqlite3;

// The repeat table of the search index: for each note, the trigrams it holds more than once, each by how
// often at least (from 2 to 32 times, over all its columns). The trigram table keeps no counts, and a
// phrase occurs in a note at most as often as each of its trigrams; so a note missing from the repeats
// of one of a phrase's trigrams holds the phrase at most once, which bounds its weight by its size
// alone. Most trigrams occur once in a note, so the table is small.
//
// The table is an FTS5 table over a view of the record table whose one column is worked out by the SQL
// function velloran_repeated_trigrams(title, folder, body_text, tags): tokens of four characters, the
// trigram as TrigramPhrase::trigramToken writes it and a level character. The tokenizer cuts that text
// into its tokens again. TrigramPhrase::registerFunction must have run once before any of these is used.
namespace velloran::RepeatedTrigrams {

inline constexpr std::string_view functionName = "velloran_repeated_trigrams";
inline constexpr std::string_view tokenizerName = "velloran_repeats";

// The counts the levels stand for: a note is at a level when each of the trigrams asked for occurs in it
// at least this often.
inline constexpr std::array<int64_t, 9> levelCounts = {2, 3, 4, 6, 8, 12, 16, 24, 32};

// Makes the function and the tokenizer known to a connection; every connection that writes the table or
// queries it needs them. Throws SQLiteError.
void registerFunctions(sqlite3* db);

// The tokens of the trigrams the columns hold at least twice, as the function gives them.
std::string tokens(const std::vector<std::string_view>& columns);

// The full-text query for the notes where the phrase's trigrams it names (see FullTextQuery) occur at least
// levelCounts[level] times each: the phrase occurs no more often there than any one of them.
std::string match(const std::vector<uint32_t>& keys, size_t level);

// The most often a phrase of at least three keys can occur in a note at the level (-1: at no level, so
// once at most); absent at the top level, which bounds nothing.
std::optional<int64_t> mostInstances(int level);

// The row ids of the best `limit` of the candidates (ascending row ids of the notes that hold every
// trigram of the phrase) that hold the phrase and pass the filters, best first, as PhraseWalk::best gives
// them: the candidates are read best bound first, each bounded by its size and its level for the
// phrase's trigrams. Nothing on a close call. Throws SQLiteError.
std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& phrase, const std::vector<int64_t>& candidates,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit);

}  // namespace velloran::RepeatedTrigrams
