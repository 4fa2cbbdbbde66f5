#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Store/DataStamp.h"
#include "Platform/SQLiteDatabase.h"

// The order of the search index's full-text matches, best first: the order of FTS5's bm25() with every
// column weighted alike over a table with positions, to the last bit, and equal scores in row id order,
// as the engine gives them. The scores are worked out here, from one pass over the matches that counts
// each row's instances of the phrase, and from the rows' sizes and the table's totals held in memory
// until the index file changes.
namespace velloran::FullTextRank {

// What bm25() reads of a full-text table besides the matches: each row's size in tokens and the
// table's row and token totals.
class TableFigures {
public:
    explicit TableFigures(std::string table) : table_(std::move(table)) {}

    // Brings the figures up to the state the read block sees, reading them again only when the file
    // has changed or they come through another connection. Throws SQLiteError.
    void refresh(SQLiteConnection& db);

    int64_t rows() const { return rows_; }
    int64_t tokens() const { return tokens_; }
    double meanSize() const { return static_cast<double>(tokens_) / static_cast<double>(rows_); }
    // Throws SQLiteError (corrupt) for a row without a size entry.
    int size(int64_t rowid) const;
    // The sizes of rows given in ascending order, read in one pass.
    std::vector<int> sizes(const std::vector<int64_t>& ascendingRowids) const;

private:
    std::string table_;
    std::optional<DataStamp> stamp_;  // of the state the figures were read from
    int64_t rows_ = 0;
    int64_t tokens_ = 0;
    std::vector<int64_t> rowids_;  // ascending
    std::vector<int> sizes_;
};

// The rows a one-phrase MATCH gives: all of them are counted, for the weight of the phrase, and those
// wanted (passing the other conditions of the search) are kept with the phrase's instances in them.
struct Matches {
    struct Row {
        int64_t rowid;
        int instances;
    };
    size_t count = 0;
    std::vector<Row> wanted;
};

// Runs a query whose rows are a candidate's row id, the phrase's instances in it (0: not a match) and
// whether it is wanted (0: counted only). Throws SQLiteError.
Matches readMatches(SQLiteConnection& db, const std::string& sql, const std::vector<SQLValue>& arguments);

// What a row's instances of the phrase and its size give its bm25() score, before the phrase's weight
// multiplies it: larger is better. The same for all phrases at once, so an upper bound of a row's
// instances gives an upper bound of its score.
double rowWeight(double instances, double size, double meanSize);

// The row ids of the best `count` wanted matches, best first; `figures` must be up to date in the read
// block the matches were read in.
std::vector<int64_t> best(const TableFigures& figures, const Matches& matches, size_t count);
// The same for a query of several phrases, each with its matches: the rows wanted by all of them, each
// scored by the sum of the phrases' scores in their order, as bm25() sums them.
std::vector<int64_t> best(const TableFigures& figures, const std::vector<Matches>& phrases, size_t count);

}  // namespace velloran::FullTextRank
