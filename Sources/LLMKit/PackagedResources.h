#pragma once

#include <filesystem>
#include <string>

#include "Platform/ResourceFolder.h"

// The resource bundles of this module: folders named "<name>.bundle".
namespace velloran::PackagedResources {

// The bundle of that name in the application's resources folder when it exists there; otherwise this
// module's own bundle beside the executable (which may be missing).
std::filesystem::path bundle(std::string name,
                             const std::filesystem::path& executableFolder = ResourceFolder::executableFolder());

}  // namespace velloran::PackagedResources
