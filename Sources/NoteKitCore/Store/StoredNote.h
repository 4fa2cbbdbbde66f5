#pragma once

#include <functional>
#include <variant>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

// A note as one read of the Notes database found it, its body not decoded yet. Decoding a long body takes
// as long as reading it (tens of milliseconds for a million characters) and needs neither the database
// connection nor a lock the read was made under, so a reader hands the note over undone: whoever read it
// decodes it once it has let go of those.
class StoredNote {
public:
    // A note that is whole already.
    explicit StoredNote(NoteDoc document);
    // A note that `decode` makes whole.
    explicit StoredNote(std::function<NoteDoc()> decode);

    // The whole note, made once. Decoding the body of a long note takes long, and a body that leaves a
    // table empty has Notes' scripts asked for the note's HTML. Throws what decoding throws.
    NoteDoc decoded() &&;

private:
    std::variant<NoteDoc, std::function<NoteDoc()>> note_;
};

}  // namespace velloran
