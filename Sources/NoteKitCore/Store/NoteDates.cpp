/*
 * Keeps the notes' dates in memory and hands out candidates newest first, a batch at a time.
 * refresh() fills three parallel vectors in id order when the data stamp has changed;
 * newestFirst() looks up the candidates' dates, and Walk::next() sorts only as much as a batch
 * needs.
 */
#include "NoteKitCore/Store/NoteDates.h"

#include <sqlite3.h>

#include <algorithm>

namespace velloran {

void NoteDates::refresh(SQLiteConnection& db) {
    auto stamp = DataStamp::of(db);
    if (stamp_ == stamp) return;

    // Left empty until the read succeeds, so a failed one is repeated on the next call.
    stamp_.reset();
    rowids_.clear();
    created_.clear();
    modified_.clear();
    // The filter table is narrow: far fewer pages to read than the notes' own rows.
    db.eachRow("SELECT id, created, modified FROM note_filter ORDER BY id", {}, [&](sqlite3_stmt* row) {
        rowids_.push_back(sqlite3_column_int64(row, 0));
        created_.push_back(sqlite3_column_double(row, 1));
        modified_.push_back(sqlite3_column_double(row, 2));
    });
    stamp_ = stamp;
}

NoteDates::Walk NoteDates::newestFirst(std::vector<int64_t> candidates, SearchQuery::DateField field) const {
    const auto& dates = field == SearchQuery::DateField::created ? created_ : modified_;
    if (!std::is_sorted(candidates.begin(), candidates.end())) std::sort(candidates.begin(), candidates.end());
    Walk walk;
    walk.dated_.reserve(candidates.size());
    // Both ascending: one pass over the two.
    auto row = rowids_.begin();
    for (int64_t candidate : candidates) {
        row = std::lower_bound(row, rowids_.end(), candidate);
        if (row == rowids_.end()) break;
        // A candidate without a row is left out; one given twice is kept twice, as the search does
        // not move past a match.
        if (*row == candidate) walk.dated_.push_back({dates[static_cast<size_t>(row - rowids_.begin())], candidate});
    }
    return walk;
}

std::vector<int64_t> NoteDates::Walk::next(size_t count) {
    auto begin = dated_.begin() + static_cast<std::ptrdiff_t>(taken_);
    auto end = begin + static_cast<std::ptrdiff_t>(std::min(count, dated_.size() - taken_));
    // Rows already taken stay in front, so only the rest is ordered; on equal dates the larger row
    // id comes first.
    std::partial_sort(begin, end, dated_.end(), [](const Dated& a, const Dated& b) {
        return a.date != b.date ? a.date > b.date : a.rowid > b.rowid;
    });
    std::vector<int64_t> out;
    out.reserve(static_cast<size_t>(end - begin));
    for (auto it = begin; it != end; ++it) out.push_back(it->rowid);
    taken_ += out.size();
    return out;
}

}  // namespace velloran
