#pragma once

#include <filesystem>

// Files that ship with the programs (built-in skills, themes, scripts), found relative to the running
// executable. An installation puts the programs in <prefix>/bin and the resources in
// <prefix>/share/quorvel; the build tree copies the resources into the same relative place.
namespace velloran::ResourceFolder {

// The folder that holds the running executable.
std::filesystem::path executableFolder();

// The application's resources folder for programs in the given folder.
std::filesystem::path applicationResources(const std::filesystem::path& executableFolder);

}  // namespace velloran::ResourceFolder
