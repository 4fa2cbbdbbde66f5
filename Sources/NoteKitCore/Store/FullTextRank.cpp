/*
 * Ranks full-text matches by working out FTS5's bm25() outside the engine. TableFigures loads row
 * sizes and totals from the table's own shadow tables and keeps them until the data stamp changes;
 * readMatches() runs a query and gathers the hit count and the wanted rows; best() joins the two
 * into scores and sorts only as far as asked. refresh() has to come first, in the same read block
 * as the matches, or a matched row may have no size and the lookup throws.
 */
#include "NoteKitCore/Store/FullTextRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

namespace velloran::FullTextRank {

namespace {

// FTS5 keeps the table's totals in the entry of its data table with this id.
constexpr int64_t totalsEntry = 1;

// Hands over the SQLite varints of an entry, one after another, as FTS5 writes them in its docsize and
// totals entries; false when the entry is cut short.
template <typename Each>
bool eachVarint(std::span<const uint8_t> entry, Each&& each) {
    size_t at = 0;
    while (at < entry.size()) {
        uint64_t number = 0;
        // Seven bits per byte, high bits first, until a byte without the top bit; a ninth byte
        // gives all eight of its bits. So 0x81 0x00 reads as 1 << 7 | 0 = 128.
        for (int length = 1;; ++length) {
            if (at >= entry.size()) return false;
            uint8_t byte = entry[at++];
            if (length == 9) {
                number = number << 8 | byte;
                break;
            }
            number = number << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) break;
        }
        each(static_cast<int64_t>(number));
    }
    return true;
}

}  // namespace

void TableFigures::refresh(SQLiteConnection& db) {
    auto stamp = DataStamp::of(db);
    if (stamp_ == stamp) return;

    // Cleared before anything is read and set again at the very end, so that a throw halfway
    // leaves no stamp and the next call reads afresh instead of trusting partial figures.
    stamp_.reset();
    rowids_.clear();
    sizes_.clear();
    rows_ = tokens_ = 0;
    auto totals = db.value("SELECT block FROM " + sqlQuoteIdentifier(table_ + "_data") + " WHERE id = ?", {totalsEntry});
    if (totals && std::holds_alternative<SQLBlob>(*totals)) {
        // The row count, then the tokens of each column.
        bool first = true;
        eachVarint(std::get<SQLBlob>(*totals), [&](int64_t number) {
            (first ? rows_ : tokens_) += number;
            first = false;
        });
    }
    // Ordered by id because size() and sizes() do binary searches on rowids_, whose positions
    // match those of sizes_.
    db.eachRow("SELECT id, sz FROM " + sqlQuoteIdentifier(table_ + "_docsize") + " ORDER BY id", {},
               [&](sqlite3_stmt* row) {
                   const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, 1));
                   auto length = static_cast<size_t>(sqlite3_column_bytes(row, 1));
                   int size = 0;
                   // A row's size is the sum over its columns; an entry cut short adds no row, so
                   // a later lookup of it throws.
                   if (eachVarint({bytes, length}, [&](int64_t number) { size += static_cast<int>(number); })) {
                       rowids_.push_back(sqlite3_column_int64(row, 0));
                       sizes_.push_back(size);
                   }
               });
    stamp_ = stamp;
}

int TableFigures::size(int64_t rowid) const {
    auto found = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
    if (found == rowids_.end() || *found != rowid)
        throw SQLiteError(SQLITE_CORRUPT, "a row of the full-text index has no size entry");
    return sizes_[static_cast<size_t>(found - rowids_.begin())];
}

std::vector<int> TableFigures::sizes(const std::vector<int64_t>& ascendingRowids) const {
    std::vector<int> out;
    out.reserve(ascendingRowids.size());
    auto from = rowids_.begin();
    for (int64_t rowid : ascendingRowids) {
        // Each search starts where the last one ended, which is why the row ids must ascend: a
        // smaller one would be missed and throw.
        from = std::lower_bound(from, rowids_.end(), rowid);
        if (from == rowids_.end() || *from != rowid)
            throw SQLiteError(SQLITE_CORRUPT, "a row of the full-text index has no size entry");
        out.push_back(sizes_[static_cast<size_t>(from - rowids_.begin())]);
    }
    return out;
}

Matches readMatches(SQLiteConnection& db, const std::string& sql, const std::vector<SQLValue>& arguments) {
    Matches matches;
    db.eachRow(sql, arguments, [&](sqlite3_stmt* row) {
        int instances = sqlite3_column_int(row, 1);
        if (instances == 0) return;
        // Counted before the wanted check, since the phrase's weight depends on its hits in the
        // whole table, not only on those the search keeps.
        ++matches.count;
        if (sqlite3_column_int(row, 2) != 0) matches.wanted.push_back({sqlite3_column_int64(row, 0), instances});
    });
    return matches;
}

// bm25() with k1 = 1.2 and b = 0.75: the same operations in the same order, so that equal rows stay
// equal and the rest keep their order to the last bit.
double rowWeight(double instances, double size, double meanSize) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    // At mean size the divisor is instances + 1.2: one instance gives 2.2 / 2.2 = 1, two give 4.4
    // / 3.2 = 1.375, so repeats count for less and less.
    return (instances * (k1 + 1.0)) / (instances + k1 * (1 - b + b * size / meanSize));
}

namespace {

// A phrase in more than half of the rows counts for a little, not for less than nothing.
double inverseFrequency(const TableFigures& figures, const Matches& matches) {
    double rows = static_cast<double>(figures.rows());
    double hits = static_cast<double>(matches.count);
    // With 10 rows and 6 hits this is log(4.5 / 6.5), below zero, and 1e-6 takes its place.
    double weight = std::log((rows - hits + 0.5) / (hits + 0.5));
    return weight <= 0.0 ? 1e-6 : weight;
}

struct Scored {
    double score;  // bm25()'s value: lower is better
    int64_t rowid;
    bool operator<(const Scored& other) const {
        // The row id breaks ties, so the result does not hinge on the input order, which for
        // several phrases comes from a hash map.
        return score != other.score ? score < other.score : rowid < other.rowid;
    }
};

std::vector<int64_t> bestOf(std::vector<Scored> scored, size_t count) {
    auto end = scored.begin() + static_cast<std::ptrdiff_t>(std::min(count, scored.size()));
    std::partial_sort(scored.begin(), end, scored.end());
    std::vector<int64_t> rowids;
    for (auto it = scored.begin(); it != end; ++it) rowids.push_back(it->rowid);
    return rowids;
}

}  // namespace

std::vector<int64_t> best(const TableFigures& figures, const Matches& matches, size_t count) {
    double meanSize = static_cast<double>(figures.tokens()) / static_cast<double>(figures.rows());
    double weightOfPhrase = inverseFrequency(figures, matches);
    std::vector<Scored> scored;
    scored.reserve(matches.wanted.size());
    for (auto [rowid, instances] : matches.wanted) {
        double weight = rowWeight(static_cast<double>(instances), static_cast<double>(figures.size(rowid)), meanSize);
        double score = 0.0;
        score += weightOfPhrase * weight;
        scored.push_back({-1.0 * score, rowid});
    }
    return bestOf(std::move(scored), count);
}

std::vector<int64_t> best(const TableFigures& figures, const std::vector<Matches>& phrases, size_t count) {
    if (phrases.empty()) return {};
    double meanSize = static_cast<double>(figures.tokens()) / static_cast<double>(figures.rows());
    struct Sum {
        double score = 0.0;
        size_t phrases = 0;
    };
    std::unordered_map<int64_t, Sum> sums;
    // A row wanted by all phrases is among the first one's, so no other row needs a sum.
    for (const auto& row : phrases.front().wanted) sums.emplace(row.rowid, Sum{});
    for (const auto& matches : phrases) {
        double weightOfPhrase = inverseFrequency(figures, matches);
        for (auto [rowid, instances] : matches.wanted) {
            auto found = sums.find(rowid);
            if (found == sums.end()) continue;
            found->second.score +=
                weightOfPhrase * rowWeight(static_cast<double>(instances), static_cast<double>(figures.size(rowid)), meanSize);
            ++found->second.phrases;
        }
    }
    std::vector<Scored> scored;
    // A row that missed a phrase has a lower tally and drops out; the sign turns larger-is-better
    // sums into bm25()'s lower-is-better.
    for (const auto& [rowid, sum] : sums)
        if (sum.phrases == phrases.size()) scored.push_back({-1.0 * sum.score, rowid});
    return bestOf(std::move(scored), count);
}

}  // namespace velloran::FullTextRank
