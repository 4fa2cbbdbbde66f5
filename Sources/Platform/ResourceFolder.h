#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files that ship with the programs (built-in skills, themes, scripts), found relative to the running
// executable. An installation puts the programs in <prefix>/bin and the resources in
// <prefix>/share/quorvel; the build tree copies the resources into the same relative place.
namespace velloran::ResourceFolder {

// The folder that holds the running executable.
std::filesystem::path executableFolder();

// The application's resources folder for programs in the given folder.
std::filesystem::path applicationResources(const std::filesystem::path& executableFolder);

// A module's resource bundle, a folder "<name>.bundle": the one of that name in the application's
// resources folder when it exists there; otherwise the module's own bundle `ownBundle` beside the
// executable (which may be missing).
std::filesystem::path bundle(std::string name, std::string_view ownBundle,
                             const std::filesystem::path& programFolder = executableFolder());

}  // namespace velloran::ResourceFolder
