#include "Platform/ResourceFolder.h"

namespace velloran::ResourceFolder {

std::filesystem::path executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::filesystem::path applicationResources(const std::filesystem::path& executableFolder) {
    return (executableFolder / ".." / "share" / "quorvel").lexically_normal();
}

}  // namespace velloran::ResourceFolder
