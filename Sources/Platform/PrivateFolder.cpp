#include "Platform/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace velloran::PrivateFolder {

void make(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) break;
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0)
            ::chmod(it->c_str(), 0700);
        else if (errno != EEXIST)
            throw std::filesystem::filesystem_error("mkdir", *it, std::error_code(errno, std::generic_category()));
    }
}

}  // namespace velloran::PrivateFolder
