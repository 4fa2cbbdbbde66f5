#include "LLMKit/PackagedResources.h"

namespace velloran::PackagedResources {

std::filesystem::path bundle(std::string name, const std::filesystem::path& executableFolder) {
    if (!name.ends_with(".bundle")) name += ".bundle";
    auto resources = ResourceFolder::applicationResources(executableFolder);
    std::error_code error;
    if (std::filesystem::is_directory(resources / name, error)) return resources / name;
    return executableFolder / "Velloran_LLMKit.bundle";
}

}  // namespace velloran::PackagedResources
