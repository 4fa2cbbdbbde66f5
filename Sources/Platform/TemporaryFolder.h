#pragma once

#include <filesystem>
#include <string_view>

#include "Platform/RunFolder.h"

namespace velloran::TemporaryFolder {

// The process's temporary folder: a folder of this user's own, mode 0700, inside $TMPDIR (or /tmp),
// which is made with its missing parents.
// The shared /tmp lets other users plant files and links, so the folder is made on first use and
// refused when it is a link, belongs to someone else, or others can reach into it. Throws
// std::filesystem::filesystem_error when it cannot be made safe.
std::filesystem::path path();

// A new folder "<prefix><UUID>" for one run inside path(), mode 0700, removed when the run ends.
RunFolder makeRunFolder(std::string_view prefix);

// Removes the run folders inside path() that runs which ended without removing them left behind (a
// process killed in the middle of a write, say). Returns how many went; never throws.
size_t removeAbandoned();

}  // namespace velloran::TemporaryFolder
