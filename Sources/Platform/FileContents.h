#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velloran::FileContents {

// The bytes of the whole file; absent when it cannot be opened or read through (a folder included).
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace velloran::FileContents
