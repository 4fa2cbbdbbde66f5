/*
 * Builds a folder-name prefix from the run's kind, such as "velloran-script-", and leaves making
 * the folder to TemporaryFolder.
 */
#include "NoteKitCore/Scripting/ScriptRunFiles.h"

#include <array>
#include <string>
#include <utility>

#include "Platform/TemporaryFolder.h"

namespace velloran::ScriptRunFiles {

namespace {

constexpr std::array<std::pair<Kind, std::string_view>, 4> kindNames{{
    {Kind::write, "write"},
    {Kind::script, "script"},
    {Kind::current, "current"},
    {Kind::attachmentCount, "attachment-count"},
}};

std::string prefix(Kind kind) {
    for (const auto& [value, name] : kindNames)
        if (value == kind) return "velloran-" + std::string(name) + "-";
    // Reached only by a kind without a row in the table; a new kind needs one there.
    return "velloran-";
}

}  // namespace

RunFolder makeFolder(Kind kind) { return TemporaryFolder::makeRunFolder(prefix(kind)); }

}  // namespace velloran::ScriptRunFiles
