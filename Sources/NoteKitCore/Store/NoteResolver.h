#pragma once

#include <string>
#include <string_view>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoredNote.h"

namespace velloran {

class NoteLookup;

// How a client names a note: its UUID (either letter case), its Notes scripting id ("x-coredata://…")
// or, for anything else, its exact title.
struct NoteIdentifier {
    enum class Kind { uuid, scriptID, title };

    Kind kind;
    std::string text;  // without the white space and line ends around what was given

    // INVALID_ARGUMENT "笔记 id 不能为空。" when nothing else was given.
    static NoteIdentifier parse(std::string_view given);

    // NOT_FOUND naming the identifier (cut short when long): no note is the one it names.
    VelloranError notFound() const;
};

// The one way from an identifier to a note, with one set of errors for every caller: an identifier that
// names no note is NOT_FOUND "找不到笔记“…”。" with what was given, a title that several notes share is
// INVALID_ARGUMENT naming their UUIDs and folders, and a UUID or title without a library (the database
// unreadable) is PERMISSION_DB.
namespace NoteResolver {

// The note's metadata. A scripting id that the library does not know, or that comes without a library,
// gives metadata holding that scripting id alone: a write through Notes can still reach the note.
NoteMeta resolve(NoteLookup* library, const NoteIdentifier& id);

// The note's UUID; NOT_FOUND for a scripting id the library does not know.
std::string uuid(NoteLookup& library, const NoteIdentifier& id);

// The whole note as the library reads it; NOT_FOUND for a scripting id the library does not know.
NoteDoc load(NoteLookup& library, const NoteIdentifier& id);
// The same, its body decoded when the caller asks.
StoredNote stored(NoteLookup& library, const NoteIdentifier& id);

// What a write addresses the note by: its scripting id whenever one is known, else its UUID.
std::string writeID(NoteLookup* library, const NoteIdentifier& id);

}  // namespace NoteResolver

}  // namespace velloran
