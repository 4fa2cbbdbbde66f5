#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/SQLiteDatabase.h"

// Ranks a phrase's matches exactly while reading few of them: the notes are taken best bound first (a
// bound is the most the phrase can weigh in a note, as FullTextRank::rowWeight gives it), the phrase is
// counted in their texts, and the walk stops once the best found outweigh every bound left.
namespace velloran::PhraseWalk {

struct Entry {
    double bound;
    int64_t rowid;
};

// What has been read so far, for a caller that would rather leave the rest to another way.
struct Progress {
    size_t taken;   // entries read
    size_t found;   // of them, holding the phrase and passing the filters
    size_t bytes;   // of text counted
};

struct Walk {
    // In any order: they are taken best bound first, equal bounds by row id.
    std::vector<Entry> entries;
    // What a note that is not among the entries can weigh at most (0: none can match).
    double rest = 0;
    // The bounds are the notes' weights: only the filters are checked.
    bool exact = false;
    // Asked after each statement; true gives the walk up.
    std::function<bool(const Progress&)> giveUp;
};

// The row ids of the best `limit` notes that hold the phrase and pass the filters (conditions on the
// record table's columns), best first, in the order FullTextRank::best gives them; nothing when the walk
// was given up, or when two weights are so close that the phrase's weight multiplying them could swap
// them. `figures` must be up to date in this read block. Throws SQLiteError.
std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& phrase, Walk walk,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit);

}  // namespace velloran::PhraseWalk
