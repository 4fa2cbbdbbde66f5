#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velloran {

// The permission bits of the file or folder itself (a link's own).
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Sets the process's umask for the life of the object, then puts back what was there. A umask of 0
// shows every file and folder made without a mode of its own as open to all.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The entries below `folder` that group or others can reach, each as "mode path" (mode in octal, path
// relative to the folder); links are not followed.
inline std::vector<std::string> openToOthers(const std::filesystem::path& folder) {
    std::vector<std::string> open;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", info.st_mode & 0777);
        open.push_back(std::string(mode) + " " + std::filesystem::relative(it->path(), folder).string());
    }
    return open;
}

}  // namespace velloran
