#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the picture of an image block comes from: an absolute local file, a web address, or the bytes
// of a "data:image/" address (as notes made from Markdown carry them).
namespace velloran::PublishImage {

bool isWebAddress(std::string_view path);
bool isDataAddress(std::string_view path);
// An absolute path naming an existing regular file.
bool isLocalFile(std::string_view path);

// The file extension of a data address's picture, without the dot.
std::optional<std::string> dataExtension(std::string_view path);

// The picture's bytes from a local file or a data address, when there are at most `maximumSize` of them.
std::optional<std::string> bytes(std::string_view path, uintmax_t maximumSize);

// Puts the picture at `target`, replacing what stood there: a local file is copied, a data address
// written out. False, with nothing reported, when that fails or the path is neither.
bool place(std::string_view path, const std::filesystem::path& target);

}  // namespace velloran::PublishImage
