#include "NoteKitCore/Scripting/ScriptRunFiles.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "Platform/TemporaryFolder.h"
#include "Platform/UUID.h"

namespace velloran::ScriptRunFiles {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<Kind, std::string_view>, 4> kindNames{{
    {Kind::write, "write"},
    {Kind::script, "script"},
    {Kind::current, "current"},
    {Kind::attachmentCount, "attachment-count"},
}};

// The longest run, a read of 50 notes, may take 270 s and 2 s to stop; a write takes at most 62 s.
constexpr auto longestRun = std::chrono::minutes(10);

std::string prefix(Kind kind) {
    for (const auto& [value, name] : kindNames)
        if (value == kind) return "velloran-" + std::string(name) + "-";
    return "velloran-";
}

std::string name(Kind kind) { return prefix(kind) + newUUIDString(); }

// A name that makeFolder() or newFile() gives.
bool isRunName(std::string_view name) {
    for (const auto& [kind, ignored] : kindNames) {
        std::string start = prefix(kind);
        if (!name.starts_with(start)) continue;
        auto rest = name.substr(start.size());
        return rest.size() >= uuidStringLength && isUUIDString(rest.substr(0, uuidStringLength)) &&
               (rest.size() == uuidStringLength || rest[uuidStringLength] == '.');
    }
    return false;
}

}  // namespace

fs::path makeFolder(Kind kind) { return TemporaryFolder::makeFolder(name(kind)); }

fs::path newFile(Kind kind, std::string_view extension) {
    return TemporaryFolder::path() / (name(kind) + std::string(extension));
}

size_t removeLeftovers() {
    size_t removed = 0;
    auto cutOff = fs::file_time_type::clock::now() - longestRun;
    try {
        for (const auto& entry : fs::directory_iterator(TemporaryFolder::path())) {
            std::error_code error;
            if (entry.is_symlink(error) || !isRunName(entry.path().filename().string())) continue;
            auto changed = entry.last_write_time(error);
            if (error || changed >= cutOff) continue;
            if (fs::remove_all(entry.path(), error) > 0 && !error) ++removed;
        }
    } catch (const fs::filesystem_error&) {
        // What could not be looked at is looked at again at the next start.
    }
    return removed;
}

Removal::~Removal() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace velloran::ScriptRunFiles
