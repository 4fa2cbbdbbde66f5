#pragma once

#include <filesystem>

namespace velloran::PrivateFolder {

// Creates the missing folders of `folder`, each with mode 0700 whatever the umask: what the program
// keeps there (the socket, settings, logs) is this user's alone. Folders that exist are left as they
// are. Throws std::filesystem::filesystem_error.
void make(const std::filesystem::path& folder);

}  // namespace velloran::PrivateFolder
