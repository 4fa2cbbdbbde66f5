#include "NoteKitCore/Scripting/ScriptRunFiles.h"

#include <string>

#include "Platform/TemporaryFolder.h"
#include "Platform/UUID.h"

namespace velloran::ScriptRunFiles {

namespace {

std::string name(std::string_view kind) { return "velloran-" + std::string(kind) + "-" + newUUIDString(); }

}  // namespace

std::filesystem::path makeFolder(std::string_view kind) { return TemporaryFolder::makeFolder(name(kind)); }

std::filesystem::path newFile(std::string_view kind, std::string_view extension) {
    return TemporaryFolder::path() / (name(kind) + std::string(extension));
}

Removal::~Removal() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace velloran::ScriptRunFiles
