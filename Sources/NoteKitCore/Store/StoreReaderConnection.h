#pragma once

// Private to the store reader's own sources: its connection and the read block every operation goes
// through.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NoteKitCore/Store/StoreCatalog.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

struct StoreReader::Connection {
    std::unique_ptr<SQLiteDatabase> database;
    std::function<void()> cleanup;
    bool readOnly = true;  // how the database was opened

    // One read block with a fresh catalog.
    template <typename F>
    auto read(F&& block) {
        return database->read([&](SQLiteConnection& db) {
            StoreCatalog catalog(db);
            return block(db, static_cast<const StoreCatalog&>(catalog));
        });
    }
};

// Every non-overlapping run shaped 8-4-4-4-12 hexadecimal digits, left to right, also inside longer runs.
std::vector<std::string> uuidMatches(const std::string& text);

}  // namespace velloran
