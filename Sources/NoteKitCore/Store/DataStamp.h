#pragma once

#include <cstdint>

#include "Platform/SQLiteDatabase.h"

namespace velloran {

// Which state of a database file a read block sees, for figures held in memory until the file changes.
// A file's data version is counted by each connection on its own, so a stamp names the connection too.
struct DataStamp {
    const sqlite3* connection = nullptr;
    uint32_t version = 0;

    bool operator==(const DataStamp&) const = default;

    // The stamp of the state the read block sees. Throws SQLiteError.
    static DataStamp of(SQLiteConnection& db);
};

}  // namespace velloran
