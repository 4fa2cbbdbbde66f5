#include "NoteKitCore/Store/FullTextRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SQLiteDatabase.h"

namespace velloran::FullTextRank {

namespace {

// What bm25() works out once per query: the mean row size and each phrase's inverse document frequency.
struct QueryFigures {
    double meanSize = 0;
    std::vector<double> inverseFrequencies;
    std::vector<double> frequencies;  // per row, kept to spare an allocation
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

int queryFigures(const Fts5ExtensionApi* api, Fts5Context* context, QueryFigures*& out) {
    out = static_cast<QueryFigures*>(api->xGetAuxdata(context, 0));
    if (out) return SQLITE_OK;
    auto figures = std::make_unique<QueryFigures>();
    sqlite3_int64 rows = 0, tokens = 0;
    int status = api->xRowCount(context, &rows);
    if (status == SQLITE_OK) status = api->xColumnTotalSize(context, -1, &tokens);
    if (status != SQLITE_OK) return status;
    figures->meanSize = static_cast<double>(tokens) / static_cast<double>(rows);
    int phrases = api->xPhraseCount(context);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        status = api->xQueryPhrase(context, i, &hits, countRow);
        if (status != SQLITE_OK) return status;
        // As bm25() has it: a phrase in more than half of the rows counts for a little, not for less than nothing.
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        figures->inverseFrequencies.push_back(idf <= 0.0 ? 1e-6 : idf);
    }
    figures->frequencies.resize(static_cast<size_t>(phrases));
    // The table owns the figures from here on, and deletes them itself when it cannot keep them.
    QueryFigures* kept = figures.release();
    status = api->xSetAuxdata(context, kept, [](void* p) { delete static_cast<QueryFigures*>(p); });
    if (status == SQLITE_OK) out = kept;
    return status;
}

// The sum of the column sizes in a docsize entry, SQLite varints one after another (one per column);
// absent when the entry is cut short.
std::optional<int> storedSize(const SQLBlob& entry) {
    const auto* bytes = entry.data();
    size_t size = entry.size(), at = 0;
    int total = 0;
    while (at < size) {
        uint64_t number = 0;
        int length = 0;
        for (;;) {
            if (at >= size) return std::nullopt;
            unsigned char byte = bytes[at++];
            if (++length == 9) {
                number = number << 8 | byte;
                break;
            }
            number = number << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) break;
        }
        total += static_cast<int>(static_cast<uint32_t>(number));
    }
    return total;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result, int, sqlite3_value**) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    QueryFigures* figures = nullptr;
    int status = queryFigures(api, context, figures);
    int instances = 0;
    if (status == SQLITE_OK) status = api->xInstCount(context, &instances);
    if (status == SQLITE_OK) std::fill(figures->frequencies.begin(), figures->frequencies.end(), 0.0);
    for (int i = 0; status == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        status = api->xInst(context, i, &phrase, &column, &offset);
        if (status == SQLITE_OK) figures->frequencies[static_cast<size_t>(phrase)] += 1.0;
    }
    int tokens = 0;
    if (status == SQLITE_OK) {
        const auto* sizes = static_cast<const RowSizes*>(api->xUserData(context));
        if (auto stored = sizes->size(api->xRowid(context))) tokens = *stored;
        else status = api->xColumnSize(context, -1, &tokens);
    }
    if (status != SQLITE_OK) {
        sqlite3_result_error_code(result, status);
        return;
    }
    // The same operations in the same order as bm25(), so that equal rows stay equal.
    double size = static_cast<double>(tokens);
    double score = 0.0;
    for (size_t i = 0; i < figures->frequencies.size(); ++i) {
        double frequency = figures->frequencies[i];
        score += figures->inverseFrequencies[i] *
                 ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * size / figures->meanSize)));
    }
    sqlite3_result_double(result, -1.0 * score);
}

}  // namespace

void RowSizes::refresh(SQLiteConnection& db) {
    // The pragma takes the read lock, so that the file's data version is the one this block reads.
    db.value("PRAGMA data_version");
    unsigned int version = 0;
    int status = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
    if (status != SQLITE_OK) throw SQLiteError(status, "the index's data version could not be read");
    if (version_ == version) return;
    version_.reset();
    rowids_.clear();
    sizes_.clear();
    for (const auto& row : db.rows("SELECT id, sz FROM " + sqlQuoteIdentifier(table_ + "_docsize") + " ORDER BY id")) {
        if (auto size = storedSize(row.blob(1))) {
            rowids_.push_back(row.int64(0));
            sizes_.push_back(*size);
        }
    }
    version_ = version;
}

std::optional<int> RowSizes::size(int64_t rowid) const {
    auto found = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
    if (found == rowids_.end() || *found != rowid) return std::nullopt;
    return sizes_[static_cast<size_t>(found - rowids_.begin())];
}

void registerFunction(sqlite3* db, const RowSizes& sizes) {
    fts5_api* api = sqliteFullTextAPI(db);
    int status = api->xCreateFunction(api, std::string(functionName).c_str(), const_cast<RowSizes*>(&sizes), rank,
                                      nullptr);
    if (status != SQLITE_OK) throw SQLiteError(status, "the ranking function could not be registered");
}

}  // namespace velloran::FullTextRank
