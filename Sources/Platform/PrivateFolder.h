#pragma once

#include <filesystem>

namespace velloran::PrivateFolder {

// Creates the missing folders of `folder`, each with mode 0700 whatever the umask: what the program
// keeps there (the socket, settings, logs) is this user's alone. Folders that exist are left as they
// are. Below the support folder none may be a link (see refuseLinksBelowSupportFolder). Throws
// std::filesystem::filesystem_error, ENOTDIR when something other than a folder stands in the way.
void make(const std::filesystem::path& folder);

// What lies below the support folder is the program's own, and a link planted there would lead what
// it writes and reads out of it (backups into the link's target, the state database from elsewhere).
// Throws std::filesystem::filesystem_error (ELOOP) when `path`, or a folder on the way to it from the
// support folder down, is a symbolic link. A path outside the support folder is one the user named
// (VELLORAN_STATE, VELLORAN_BACKUP) and is taken as it is, links and all; so is the support folder
// itself and the folders above it.
void refuseLinksBelowSupportFolder(const std::filesystem::path& path);

// Takes every right of group and others away from `folder` and from what lies below it and belongs to
// this user, as an earlier version may have left it readable: folders become 0700, files keep only
// their owner's rights. Links are not followed, and a file with a name outside the folder too (a hard
// link) keeps its mode. What cannot be changed is left as it is.
void closeToOthers(const std::filesystem::path& folder);

}  // namespace velloran::PrivateFolder
