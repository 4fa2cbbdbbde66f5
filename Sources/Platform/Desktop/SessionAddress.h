#pragma once

#include <filesystem>

namespace velloran::SessionAddress {

// The desktop session's socket: $NOTES_SIM_SESSION when set and not empty, else
// .notes-sim/session.sock in the home folder, so that a test or the demo with a home of its own has a
// session of its own.
std::filesystem::path socketPath();

}  // namespace velloran::SessionAddress
