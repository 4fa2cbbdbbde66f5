#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

// Whole-file writes that a reader, a crash or a planted link can never see half done.
namespace velloran::AtomicFile {

enum class Existing {
    replace,  // a file at the path is replaced
    keep,     // a file already at the path stays and the new bytes are dropped
    refuse,   // a file already at the path stays and the write throws EEXIST
};

// Writes the bytes under a fresh name in the path's folder (created exclusively, never through a
// link), flushes them to disk, then renames that file to the path and flushes the folder. The folder
// must exist. The file gets exactly `mode`. Throws std::system_error; nothing is left behind then.
void write(const std::filesystem::path& path, std::string_view bytes, Existing existing = Existing::replace,
           mode_t mode = 0600);

// Removes the temporary files that writes left in `folder` and the folders below it when their process
// ended before they could (".<name>.<UUID>.tmp", regular files of this user's): call it only where no
// write of another process may be under way. Links are not followed. How many went; never throws.
size_t removeLeftovers(const std::filesystem::path& folder);

}  // namespace velloran::AtomicFile
