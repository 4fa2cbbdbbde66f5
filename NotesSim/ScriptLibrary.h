#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NotesSim/HTMLRender.h"

// The library as the script host sees it, and the changes its scripts make to it: the two halves of
// `notes-sim script-state` and `notes-sim script-apply`.
//
// The state is one JSON object: "storeUUID"; "accounts" [{pk, name}]; "folders" [{pk, name, parent,
// account}] (parent and account null when absent); "notes" [{pk, uuid, name, folder, account, created,
// modified, locked, shared, attachments, html}] with dates in seconds since 2001-01-01 and the body as
// Notes renders it (empty for a locked note); "selection", the selected notes' keys; "nextPK", the first
// free row key. Rows marked for deletion are left out. A state of every note or of none carries every
// folder and account; a state of listed notes only those that the notes' container paths pass through.
//
// A change list is a JSON array applied in order; each change names its "op":
//   {"op": "create-folder", "pk", "name", "parent", "account"}
//   {"op": "create-note", "pk", "uuid", "folder", "html", "date"}
//   {"op": "set-body", "pk", "html", "date"}
//   {"op": "move", "pk", "folder", "date"}
//   {"op": "select", "notes": [pk...]}
// The caller chooses the keys, identifiers and dates, so the same list gives the same library wherever
// and whenever it is applied. A new object whose "pk" is null takes the first free key as it is saved,
// as Notes gives one: `apply` answers the keys of the objects made, and `script-apply` prints them as
// the state's "made".
namespace velloran {
class SQLiteConnection;
}

namespace velloran::ScriptLibrary {

// The notes a state carries: all of them (nullopt) or those of the listed keys and the selected ones, so
// that a script that asks for one note does not make every body of a large library render.
using NoteScope = std::optional<std::vector<int64_t>>;
// "all", "none" or keys joined by commas. Throws std::invalid_argument for anything else.
NoteScope noteScope(std::string_view text);
std::string text(const NoteScope& scope);

// The attachments and inline attachments of one note by identifier, with what drawing them needs; the
// container holds the media files.
std::map<std::string, RenderedAttachment> attachments(SQLiteConnection& db, const std::filesystem::path& container,
                                                      int64_t notePK);

nlohmann::json state(const std::filesystem::path& databasePath, const NoteScope& notes = std::nullopt);

// Applies the changes to the library and answers the keys of the objects they made, in order. Throws
// std::exception (the library may then hold the changes before the failing one, as Notes keeps what a
// failing script did before it failed).
std::vector<int64_t> apply(const std::filesystem::path& databasePath, const nlohmann::json& changes);

// The state the changes would give, worked out on a private copy; the library stays as it is.
nlohmann::json preview(const std::filesystem::path& databasePath, const nlohmann::json& changes,
                       const NoteScope& notes = std::nullopt);

}  // namespace velloran::ScriptLibrary
