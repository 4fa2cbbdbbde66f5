#include "NoteKitCore/Store/DataStamp.h"

#include <sqlite3.h>

namespace velloran {

DataStamp DataStamp::of(SQLiteConnection& db) {
    // The pragma takes the read lock, so that the version is that of the state this block reads.
    db.value("PRAGMA data_version");
    unsigned int version = 0;
    int status = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
    if (status != SQLITE_OK) throw SQLiteError(status, "the index's data version could not be read");
    return {db.handle(), version};
}

}  // namespace velloran
