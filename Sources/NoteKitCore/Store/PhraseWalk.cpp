#include "NoteKitCore/Store/PhraseWalk.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "NoteKitCore/Store/RowidList.h"

namespace velloran::PhraseWalk {

namespace {

// Notes read in one statement: the first few, then half as many again each time.
constexpr size_t firstChunk = 16;
// Weights closer than this, relatively, could come out equal or swapped once the phrase's weight
// multiplies them; bounds are rounded too. Such a close call is left to the full pass.
constexpr double closeCall = 1e-9;

}  // namespace

std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& phrase, Walk walk,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit) {
    struct Found {
        double weight;
        int64_t rowid;
    };
    std::vector<Found> found;
    auto better = [](const Found& a, const Found& b) { return a.weight != b.weight ? a.weight > b.weight : a.rowid < b.rowid; };
    std::string notes = "(SELECT value AS listed FROM json_each(?)) CROSS JOIN note_record ON note_record.rowid = listed "
                        "WHERE 1 = 1" + filters;
    std::string check = walk.exact ? (filters.empty() ? "SELECT value FROM json_each(?)" : "SELECT note_record.rowid FROM " + notes)
                                   : "SELECT note_record.rowid, title, folder, body_text, tags FROM " + notes;
    double meanSize = figures.meanSize();
    // A heap, best bound on top: most walks take few of many entries.
    auto& entries = walk.entries;
    auto worse = [](const Entry& a, const Entry& b) { return a.bound != b.bound ? a.bound < b.bound : a.rowid > b.rowid; };
    std::make_heap(entries.begin(), entries.end(), worse);
    auto wanted = static_cast<size_t>(limit);
    Progress progress{0, 0, 0};
    for (size_t chunk = firstChunk;; chunk += chunk / 2) {
        std::vector<int64_t> rowids;
        std::unordered_map<int64_t, double> bounds;
        for (size_t i = 0; i < chunk && !entries.empty(); ++i) {
            std::pop_heap(entries.begin(), entries.end(), worse);
            rowids.push_back(entries.back().rowid);
            bounds.emplace(entries.back().rowid, entries.back().bound);
            entries.pop_back();
        }
        progress.taken += rowids.size();
        // In row id order the notes' rows are read from neighbouring pages.
        std::sort(rowids.begin(), rowids.end());
        if (!rowids.empty()) {
            std::vector<SQLValue> arguments = {rowidList(rowids)};
            arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
            db.eachRow(check, arguments, [&](sqlite3_stmt* row) {
                int64_t rowid = sqlite3_column_int64(row, 0);
                if (walk.exact) {
                    found.push_back({bounds.at(rowid), rowid});
                    return;
                }
                int64_t instances = 0;
                for (int column = 1; column <= 4; ++column) {
                    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
                    auto size = static_cast<size_t>(sqlite3_column_bytes(row, column));
                    if (value) instances += phrase.occurrences({value, size});
                    progress.bytes += size;
                }
                auto count = static_cast<double>(instances);
                if (count > 0) found.push_back({FullTextRank::rowWeight(count, figures.size(rowid), meanSize), rowid});
            });
        }
        progress.found = found.size();
        // Every note not read yet weighs at most this for the phrase.
        double rest = !entries.empty() ? entries.front().bound : walk.rest;
        std::sort(found.begin(), found.end(), better);
        bool settled = found.size() >= wanted && found[wanted - 1].weight > rest * (1 + closeCall);
        // With nothing left to read, what was found is all there is.
        bool complete = entries.empty() && walk.rest == 0;
        if (settled || complete) {
            size_t count = std::min(wanted, found.size());
            for (size_t i = 0; i + 1 < found.size() && i < count; ++i) {
                double a = found[i].weight, b = found[i + 1].weight;
                if (a != b && a - b <= a * closeCall) return std::nullopt;
            }
            std::vector<int64_t> out;
            for (size_t i = 0; i < count; ++i) out.push_back(found[i].rowid);
            return out;
        }
        if (entries.empty() || (walk.giveUp && walk.giveUp(progress))) return std::nullopt;
    }
}

}  // namespace velloran::PhraseWalk
