#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace velloran {

// Which file a path names: a file deleted and made again, or replaced by a rename, is another file even
// when its name, size and dates are the same.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    // None when nothing is there or it cannot be looked at.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace velloran
