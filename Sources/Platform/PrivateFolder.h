#pragma once

#include <filesystem>

namespace velloran::PrivateFolder {

// Creates the missing folders of `folder`, each with mode 0700 whatever the umask: what the program
// keeps there (the socket, settings, logs) is this user's alone. Folders that exist are left as they
// are. Throws std::filesystem::filesystem_error.
void make(const std::filesystem::path& folder);

// Takes every right of group and others away from `folder` and from what lies below it and belongs to
// this user, as an earlier version may have left it readable: folders become 0700, files keep only
// their owner's rights. Links are not followed. What cannot be changed is left as it is.
void closeToOthers(const std::filesystem::path& folder);

}  // namespace velloran::PrivateFolder
