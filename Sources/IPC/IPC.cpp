#include "IPC/IPC.h"

#include <cstdlib>
#include <string_view>

#include "Platform/HomeFolder.h"

namespace velloran::IPC {

std::filesystem::path supportDirectory() { return HomeFolder::supportFolder(); }

std::filesystem::path defaultSocketURL() { return supportDirectory() / socketFileName; }

std::filesystem::path themesDirectory() { return supportDirectory() / "themes"; }

std::optional<std::filesystem::path> socketFromEnvironment() {
    const char* value = std::getenv("VELLORAN_SOCKET");
    if (!value || !*value) return std::nullopt;
    return std::filesystem::absolute(value);
}

std::filesystem::path socketURL() { return socketFromEnvironment().value_or(defaultSocketURL()); }

bool launchSwitchedOff() {
    const char* skip = std::getenv("VELLORAN_SKIP_LAUNCH");
    return skip && std::string_view(skip) == "1";
}

bool skipLaunch() { return launchSwitchedOff() || std::getenv("VELLORAN_SOCKET") != nullptr; }

}  // namespace velloran::IPC
