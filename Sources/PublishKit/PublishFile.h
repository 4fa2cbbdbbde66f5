#pragma once

#include <filesystem>
#include <string_view>

namespace velloran::PublishFile {

// Writes one output file of a run atomically, replacing an earlier one. Output files are the user's
// documents, readable like any file they save (0644). Throws std::system_error.
void write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velloran::PublishFile
