/*
 * Supplies this module's own bundle name as the fallback; ResourceFolder does the lookup.
 */
#include "LLMKit/PackagedResources.h"

namespace velloran::PackagedResources {

std::filesystem::path bundle(std::string name, const std::filesystem::path& executableFolder) {
    return ResourceFolder::bundle(std::move(name), "Velloran_LLMKit.bundle", executableFolder);
}

}  // namespace velloran::PackagedResources
