#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velloran::MediaFiles {

// The image-like type identifiers: an attachment of such a type whose file is missing gets an empty path.
bool isImageLike(std::string_view typeUTI);

// True when the text can stand as one path component: not empty, not "." or "..", no "/" and no NUL.
// Identifiers and file names come from the database, which shared notes fill from other devices.
bool isSafeComponent(std::string_view name);

// The media file of a media row in the container's "Accounts/<account>/Media/<mediaID>/<folder>/" tree.
std::optional<std::string> path(const std::filesystem::path& container, const std::string& mediaID,
                                const std::string& filename);

}  // namespace velloran::MediaFiles
