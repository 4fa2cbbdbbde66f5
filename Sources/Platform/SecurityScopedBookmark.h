#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Bookmarks of a folder the user picked. On Linux a bookmark's data is the folder's absolute path as
// UTF-8 text, and access is granted by the file system's own permissions.
namespace velloran::SecurityScopedBookmark {

std::string data(const std::filesystem::path& folder);

// The folder the data names; absent when it is not an absolute path to an existing folder.
std::optional<std::filesystem::path> resolve(const std::string& data);

// True when the folder can be read and entered.
bool startAccessing(const std::filesystem::path& folder);
// Gives back what startAccessing took; on Linux there is nothing to give back.
void stopAccessing(const std::filesystem::path& folder);

}  // namespace velloran::SecurityScopedBookmark
