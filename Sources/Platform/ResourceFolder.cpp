/*
 * Locates shipped resources from the path of the running executable.
 */
#include "Platform/ResourceFolder.h"

namespace velloran::ResourceFolder {

std::filesystem::path executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty path, not an exception.
    return error ? std::filesystem::path() : executable.parent_path();
}

std::filesystem::path applicationResources(const std::filesystem::path& executableFolder) {
    // Worked out on the text alone: /usr/bin gives /usr/share/quorvel.
    return (executableFolder / ".." / "share" / "quorvel").lexically_normal();
}

std::filesystem::path bundle(std::string name, std::string_view ownBundle,
                             const std::filesystem::path& programFolder) {
    // "Themes" and "Themes.bundle" name the same bundle.
    if (!name.ends_with(".bundle")) name += ".bundle";
    auto resources = applicationResources(programFolder);
    std::error_code error;
    // A failed check counts as absent and leads to the fallback.
    if (std::filesystem::is_directory(resources / name, error)) return resources / name;
    return programFolder / ownBundle;
}

}  // namespace velloran::ResourceFolder
