#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "NoteKitCore/Store/DataStamp.h"
#include "NoteKitCore/Store/SearchQuery.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

// The creation and modification dates of the search index's notes by row id, held in memory until the
// file changes, so that a search can put many candidates in date order without reading their rows.
class NoteDates {
public:
    // Candidates newest first, sorted only as far as they are taken.
    class Walk {
    public:
        // The next candidates in order, up to `count`; none once all were taken.
        std::vector<int64_t> next(size_t count);

    private:
        friend class NoteDates;
        struct Dated {
            double date;
            int64_t rowid;
        };
        std::vector<Dated> dated_;
        size_t taken_ = 0;
    };

    // Brings the dates up to the state the read block sees, reading them again only when the file has
    // changed or they come through another connection. Throws SQLiteError.
    void refresh(SQLiteConnection& db);

    // The candidates newest first by the date; of equal dates the later row goes first, as the date
    // index gives them. Candidates the index does not hold are left out.
    Walk newestFirst(std::vector<int64_t> candidates, SearchQuery::DateField field) const;
    size_t count() const { return rowids_.size(); }

private:
    std::optional<DataStamp> stamp_;
    std::vector<int64_t> rowids_;  // ascending
    std::vector<double> created_;
    std::vector<double> modified_;
};

}  // namespace velloran
