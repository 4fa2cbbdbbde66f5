#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velloran {

// Which file a path names: a file deleted and made again, or replaced by a rename, is another file even
// when its name, size and dates are the same.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    // None when nothing is there or it cannot be looked at.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    // That of the entry `name` in the open folder `folder` itself, a link not followed.
    static std::optional<FileIdentity> inFolder(int folder, const std::string& name);
    // That of an open file or folder.
    static std::optional<FileIdentity> ofOpen(int file);

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace velloran
