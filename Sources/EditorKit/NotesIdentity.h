#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/FileIdentity.h"

namespace velloran {

// The last identification of the focused note that succeeded: which on-screen body, in which window of
// which Notes process, showed which note under which title.
struct FocusIdentityCache {
    int32_t pid = 0;
    AXElement body;
    AXElement window;
    std::string uuid;
    std::string title;
};

// What identifying the focused note keeps for the whole process: the last identification, which is
// replaced and never cleared, and the store reader the comparisons read, opened on first need.
class NotesIdentity {
public:
    std::optional<FocusIdentityCache> focusIdentityCache;

    // The default Notes database without a script reader, opened again once another file stands at its
    // path (a library replaced). Throws the store's error, and tries again at the next call. The reader
    // is good until the next call.
    StoreReader& identityStore() {
        auto file = FileIdentity::of(StoreReader::defaultDatabaseURL());
        if (!identityStore_ || (file && file != identityFile_)) {
            identityStore_.reset();
            identityStore_ = std::make_unique<StoreReader>();
            identityFile_ = file;
        }
        return *identityStore_;
    }

private:
    std::unique_ptr<StoreReader> identityStore_;
    std::optional<FileIdentity> identityFile_;  // taken before the opening
};

}  // namespace velloran
