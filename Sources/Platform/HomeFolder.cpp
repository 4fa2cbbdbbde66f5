/*
 * Resolves the home folder afresh for the effective user and builds the support path on it.
 */
#include "Platform/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velloran::HomeFolder {

std::filesystem::path path() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry also returns 0, with found null; pw_dir lies in buffer, so the path is
    // copied out first.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path supportFolder() { return path() / "Library" / "Application Support" / "Velloran"; }

}  // namespace velloran::HomeFolder
