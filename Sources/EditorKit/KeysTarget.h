#pragma once

#include <cstdint>
#include <string>

namespace velloran {

// Where a key typed into a Notes body belongs: Notes' process and the note that body showed. A body no
// note could be named for has no note but its sighting: the same body, in the same window of the same
// title, read again with no note named and no other note shown between (NotesAX counts them). A key typed
// when not even that was known has neither, and belongs to no body it could be given back to.
struct KeysTarget {
    int32_t pid = 0;
    std::string note;
    uint64_t sighting = 0;

    // Whether keys of this target go where Notes' keys go now: to the same note, in whichever process of
    // Notes shows it (Notes may have started again since); to a body without a note, only while the same
    // process shows the same sighting of it.
    bool reaches(const KeysTarget& now) const {
        if (!note.empty()) return note == now.note;
        return sighting != 0 && pid == now.pid && sighting == now.sighting;
    }
    bool operator==(const KeysTarget&) const = default;
};

}  // namespace velloran
