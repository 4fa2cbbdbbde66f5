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

// Lists that let the search index rank the matches of a common text exactly without reading them all.
// A phrase's bm25() order depends on each row's instances of it and its size alone, and a phrase occurs
// in a row at most as often as any of its trigrams. So for each trigram found in many notes, a list
// names the notes whose weight for that trigram alone reaches a threshold, with that weight: no note
// left out weighs more for the trigram, hence for any phrase that holds it. Each entry keeps the
// note's count of the trigram and its size, so that its weight follows the table's mean size. A search
// counts the phrase in the listed notes, best bound first (a phrase of the trigram alone needs no
// counting), and stops once the best it found outweigh every bound left; when the list cannot settle
// the order soon, it says so and the search reads every match. Trigrams and phrases are counted in the
// notes' texts as TrigramPhrase reads them (the trigram table keeps no counts), so its function must be
// registered once before any of these is called.
//
// A rebuild makes the lists. Every note written to the record table afterwards is marked pending by a
// trigger of the record table (see SearchIndexTables) and joins the lists it reaches when the write that made it ends; while any note is pending,
// as after a write by a build that knows nothing of the lists, they answer nothing. Another trigger
// takes removed notes out. The lists remember the record table they were made for, and are dropped on
// opening when another has taken its place.
namespace velloran::CommonTrigrams {

// Makes the tables where they are missing, and drops the lists where the record table is not the one
// they were made for.
void create(SQLiteConnection& db);
// Drops every list.
void clear(SQLiteConnection& db);

// Makes the lists anew from the live index. Throws SQLiteError.
void build(SQLiteConnection& db);

// Enters the pending notes into the lists they reach. Throws SQLiteError.
void enterPending(SQLiteConnection& db);

// Whether every trigram of the phrase has a list: each is held by many notes, so that finding the notes
// that hold them all reads long lists. Throws SQLiteError.
bool allCommon(SQLiteConnection& db, const TrigramPhrase::Phrase& phrase);

// The row ids of the best `limit` matches of the phrase that pass the filters (conditions on the record
// table's columns), best first, in the order FullTextRank::best gives them; nothing when no list of
// the phrase's trigrams proves them. `figures` must be up to date in this read block. Throws SQLiteError.
std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& phrase,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit);

}  // namespace velloran::CommonTrigrams
