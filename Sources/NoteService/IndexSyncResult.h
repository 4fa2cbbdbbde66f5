#pragma once

#include <cstdint>

namespace velloran {

// What one index synchronisation did.
struct IndexSyncResult {
    int64_t updated = 0;  // notes read and written to the index
    int64_t removed = 0;  // entries whose note is gone
    int64_t failed = 0;   // notes whose body could not be read or indexed

    bool operator==(const IndexSyncResult&) const = default;
};

}  // namespace velloran
