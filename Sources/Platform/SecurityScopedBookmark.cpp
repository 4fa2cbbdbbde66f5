/*
 * Stores a picked folder as its path on a line of text, and reads it back only when it still names
 * a folder.
 */
#include "Platform/SecurityScopedBookmark.h"

#include <unistd.h>

namespace velloran::SecurityScopedBookmark {

std::string data(const std::filesystem::path& folder) { return folder.string() + "\n"; }

std::optional<std::filesystem::path> resolve(const std::string& data) {
    std::string text = data;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A path handed to the system as a C string would end at the first NUL.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path folder(text);
    std::error_code error;
    // The error code keeps is_directory from throwing.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

bool startAccessing(const std::filesystem::path& folder) { return ::access(folder.c_str(), R_OK | X_OK) == 0; }

void stopAccessing(const std::filesystem::path&) {}

}  // namespace velloran::SecurityScopedBookmark
