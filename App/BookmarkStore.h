#pragma once

#include <filesystem>

// The user's grant of the Notes data folder, kept where the store reader looks when it opens the Notes
// database at the next launch.
namespace velloran::BookmarkStore {

// Writes the bookmark of the folder atomically, creating its own folder. Throws and writes nothing
// when any step fails.
void save(const std::filesystem::path& folder);

}  // namespace velloran::BookmarkStore
