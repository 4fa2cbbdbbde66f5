#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace velloran {
class SQLiteConnection;
}

// The order of the search index's full-text matches, best first: the value of FTS5's bm25() with
// every column weighted alike, to the last bit, but with each row's size in tokens taken from a table
// held in memory instead of looked up by a statement of its own for every row, which is most of what
// bm25() costs over many matches.
namespace velloran::FullTextRank {

// The function's name in a query: velloran_rank(<table>).
inline constexpr std::string_view functionName = "velloran_rank";

// The size in tokens of every row of one full-text table, read from its docsize entries, and read again
// only after the database file has changed.
class RowSizes {
public:
    explicit RowSizes(std::string table) : table_(std::move(table)) {}

    // Brings the sizes up to date with the state the read block sees; call it in that block before a
    // ranked query. Throws SQLiteError.
    void refresh(SQLiteConnection& db);
    // Absent for a row the sizes do not hold (or whose entry is cut short).
    std::optional<int> size(int64_t rowid) const;

private:
    std::string table_;
    std::optional<uint32_t> version_;
    std::vector<int64_t> rowids_;  // ascending
    std::vector<int> sizes_;
};

// Makes the function known to a connection; it takes the rows' sizes from `sizes`, which must outlive
// the connection, and asks the table itself for a row that `sizes` lacks. Throws SQLiteError.
void registerFunction(sqlite3* db, const RowSizes& sizes);

}  // namespace velloran::FullTextRank
