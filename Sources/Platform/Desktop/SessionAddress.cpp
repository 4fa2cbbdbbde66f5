/*
 * Works out the socket path afresh on each call, so a later change of the variable takes effect.
 */
#include "Platform/Desktop/SessionAddress.h"

#include <cstdlib>

#include "Platform/HomeFolder.h"

namespace velloran::SessionAddress {

std::filesystem::path socketPath() {
    if (const char* path = std::getenv("NOTES_SIM_SESSION"); path && *path) return path;
    return HomeFolder::path() / ".notes-sim" / "session.sock";
}

}  // namespace velloran::SessionAddress
