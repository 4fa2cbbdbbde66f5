#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LLMKit/LLMState.h"
#include "NoteKitCore/Store/SearchIndex.h"

// The state database as the service opens it at launch: the search index and the model state, in one
// file (as the application keeps them) or two. What happened to it never keeps the notes from being
// served. What stands at one of its names and is no file of its own (a folder, a FIFO, a link) and a file
// that is no database or a damaged one are set aside beside themselves, and a new one is made: the index
// is then built again from the notes, and the user's own state (providers, assistant conversations,
// usage) is taken over from the file set aside as far as it can be read; what cannot stays in that file.
// What no new file mends (a full disk, a read-only folder) leaves the service without the two, saying why.
namespace velloran::StateFiles {

struct Opened {
    std::shared_ptr<SearchIndex> index;  // none, and no model state either, when `problem` says why
    std::shared_ptr<LLMState> llm;
    // Why they did not open, as a clause after the file is named: "“…”所在的磁盘已满".
    std::optional<std::string> problem;
    // What was set aside, what was kept and what started afresh: sentences for the user.
    std::vector<std::string> told;
};

// The bytes left on the disk holding a folder.
using RoomOnDisk = std::function<uintmax_t(const std::filesystem::path&)>;

// `indexFile` and `stateFile` may be the same file; their folders exist. Never throws.
Opened open(const std::filesystem::path& indexFile, const std::filesystem::path& stateFile,
            const RoomOnDisk& roomOnDisk);

// Marks the state database `file` as found damaged while in use (`reason` in the engine's words), so that
// the next opening sets it aside as it does one it finds damaged itself. Never throws.
void markDamaged(const std::filesystem::path& file, const std::string& reason);

// Why nothing can be written where the state database `file` goes, as a clause: a full disk, a folder or
// file the user may not write, a file where a folder goes; none when something can.
std::optional<std::string> unwritable(const std::filesystem::path& file, const RoomOnDisk& roomOnDisk);

}  // namespace velloran::StateFiles
