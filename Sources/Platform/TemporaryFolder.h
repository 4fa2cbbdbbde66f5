#pragma once

#include <filesystem>

namespace velloran::TemporaryFolder {

// The process's temporary folder: a folder of this user's own, mode 0700, inside $TMPDIR (or /tmp),
// which is made with its missing parents.
// The shared /tmp lets other users plant files and links, so the folder is made on first use and
// refused when it is a link, belongs to someone else, or others can reach into it. Throws
// std::filesystem::filesystem_error when it cannot be made safe.
std::filesystem::path path();

// Makes a new folder `name` inside path() with mode 0700; fails when anything already stands there,
// so a planted link is never followed.
std::filesystem::path makeFolder(const std::string& name);

}  // namespace velloran::TemporaryFolder
