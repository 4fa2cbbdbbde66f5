#pragma once

#include <filesystem>
#include <string_view>

namespace velloran::PublishFile {

// Output files are the user's documents, readable like any file they save.
inline constexpr auto rights = std::filesystem::perms(0644);

// Writes one output file of a run atomically, replacing an earlier one, with the rights above. Throws
// std::system_error.
void write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velloran::PublishFile
