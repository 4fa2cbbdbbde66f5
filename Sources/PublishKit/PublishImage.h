#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the picture of an image block comes from: an absolute local file, a web address, or the bytes
// of a "data:image/" address (as notes made from Markdown carry them).
namespace velloran::PublishImage {

// The largest picture file a run reads: a camera's photograph is a few megabytes, and the copies and
// cards a run makes of it hold no more.
inline constexpr uintmax_t largestPicture = 64 * 1024 * 1024;

bool isWebAddress(std::string_view path);
bool isDataAddress(std::string_view path);
// An absolute path naming an existing regular file.
bool isLocalFile(std::string_view path);

// The file extension of a data address's picture, without the dot.
std::optional<std::string> dataExtension(std::string_view path);

// The picture's bytes from a local file or a data address, when there are at most `maximumSize` of them.
std::optional<std::string> bytes(std::string_view path, uintmax_t maximumSize);

// Whether a picture was put in place, and, when its local file was refused (too large, no regular
// file), the sentence that names it and says why.
struct Placed {
    bool placed = false;
    std::optional<std::string> refusal;
};
// Puts the picture at `target`, replacing what stood there: a local file of at most largestPicture bytes
// is copied, a data address written out. Not placed when that fails or the path is neither.
Placed place(std::string_view path, const std::filesystem::path& target);

}  // namespace velloran::PublishImage
