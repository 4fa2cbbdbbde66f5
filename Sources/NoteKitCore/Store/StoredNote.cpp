/*
 * Holds either a finished document or a function that makes one, and gives up whichever it has as
 * a document when decoded() is called.
 */
#include "NoteKitCore/Store/StoredNote.h"

#include <utility>

#include "Platform/Overloaded.h"

namespace velloran {

StoredNote::StoredNote(NoteDoc document) : note_(std::move(document)) {}

StoredNote::StoredNote(std::function<NoteDoc()> decode) : note_(std::move(decode)) {}

NoteDoc StoredNote::decoded() && {
    return std::visit(overloaded{[](NoteDoc& document) { return std::move(document); },
                                 [](std::function<NoteDoc()>& decode) { return decode(); }},
                      note_);
}

}  // namespace velloran
