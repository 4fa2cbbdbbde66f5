#include "IPC/IPC.h"

#include <cstdlib>
#include <string>

#include "Platform/HomeFolder.h"

namespace velloran::IPC {

std::filesystem::path supportDirectory() { return HomeFolder::supportFolder(); }

std::filesystem::path defaultSocketURL() { return supportDirectory() / socketFileName; }

std::filesystem::path socketURL() {
    const char* value = std::getenv("VELLORAN_SOCKET");
    if (!value || !*value) return defaultSocketURL();
    return std::filesystem::absolute(value);
}

bool skipLaunch() {
    const char* skip = std::getenv("VELLORAN_SKIP_LAUNCH");
    if (skip && std::string_view(skip) == "1") return true;
    return std::getenv("VELLORAN_SOCKET") != nullptr;
}

}  // namespace velloran::IPC
