#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/FileContents.h"

namespace velloran {

// What a test reads back of a file it or the program wrote, of any size a test writes.
inline std::optional<std::string> readBack(const std::filesystem::path& path) {
    return FileContents::read(path, std::uintmax_t{1} << 30);
}

}  // namespace velloran
