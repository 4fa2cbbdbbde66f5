/*
 * Every lookup takes device and inode from one call, because an inode number is unique only within
 * its device.
 */
#include "Platform/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace velloran {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows a link, so a link and its target compare equal here, and a dangling link gives
    // none.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> FileIdentity::inFolder(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> FileIdentity::ofOpen(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace velloran
