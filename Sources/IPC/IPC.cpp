#include "IPC/IPC.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velloran::IPC {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path supportDirectory() {
    return homeDirectory() / "Library" / "Application Support" / "Velloran";
}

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
