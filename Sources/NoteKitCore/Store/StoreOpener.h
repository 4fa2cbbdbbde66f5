#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/SQLiteDatabase.h"

namespace velloran {

// What an opening strategy gives the store reader.
struct Opened {
    std::unique_ptr<SQLiteDatabase> queue;
    std::function<void()> cleanup;
    std::optional<std::filesystem::path> scopedURL;
    // The file opened; for a private copy, the original it was copied from.
    std::filesystem::path database;
    // How the queue opened its file, and so how another connection to it opens.
    bool readOnly = true;
};

// The chain of ways to open the Notes database read-only: the file itself, the folder of a saved
// bookmark, a private copy.
namespace StoreOpener {

// Where the bookmarks of the database's folder are kept, in the order they are tried.
std::array<std::filesystem::path, 2> bookmarkURLs();

// Throws NOT_FOUND when nothing opens and the file does not exist, PERMISSION_DB when nothing opens
// otherwise, or the file-system error of an uncreatable copy folder.
Opened open(const std::filesystem::path& path);
Opened openCopy(const std::filesystem::path& path);
// Throws NOT_FOUND when a file to open read-only does not exist, else the engine's error when the
// file does not open or its schema cannot be read.
std::unique_ptr<SQLiteDatabase> makeQueue(const std::filesystem::path& path, bool readonly);

}  // namespace StoreOpener

}  // namespace velloran
