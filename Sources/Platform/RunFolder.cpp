#include "Platform/RunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Platform/UUID.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

FileDescriptor openFolder(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int lock(int fd, int operation) {
    int rc = 0;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

bool isRunName(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && name.size() >= prefix.size() + uuidStringLength &&
           isUUIDString(name.substr(name.size() - uuidStringLength));
}

}  // namespace

RunFolder::RunFolder(const fs::path& parent, std::string_view prefix, mode_t mode) {
    // A sweep may remove the new folder between its making and its holding; it is then no longer the
    // folder at its path, and another is made.
    for (;;) {
        auto path = parent / (std::string(prefix) + newUUIDString());
        if (::mkdir(path.c_str(), 0700) != 0)
            throw fs::filesystem_error("cannot make folder", path, std::error_code(errno, std::generic_category()));
        FileDescriptor folder = openFolder(path);
        if (!folder && errno == ENOENT) continue;
        if (!folder || ::fchmod(folder.get(), mode) != 0) {
            std::error_code error(errno, std::generic_category());
            std::error_code ignored;
            fs::remove(path, ignored);
            throw fs::filesystem_error("cannot hold folder", path, error);
        }
        // A file system without locks leaves the folder unheld; a sweep cannot hold it either and leaves it.
        lock(folder.get(), LOCK_EX);
        struct stat held {}, there {};
        if (::fstat(folder.get(), &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino) {
            path_ = std::move(path);
            hold_ = std::move(folder);
            return;
        }
    }
}

RunFolder::~RunFolder() {
    if (!hold_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

size_t RunFolder::removeAbandoned(const fs::path& parent, std::string_view prefix) {
    size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        if (!isRunName(it->path().filename().string(), prefix)) continue;
        FileDescriptor folder = openFolder(it->path());
        struct stat info {};
        if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
        if (lock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code removal;
        if (fs::remove_all(it->path(), removal) > 0 && !removal) ++removed;
    }
    return removed;
}

}  // namespace velloran
