#pragma once

#include <filesystem>
#include <ostream>

#include "NotesSim/Session/SessionCore.h"

// `notes-sim desktop`: the desktop session as a process of its own, serving its socket until it is
// told to quit.
namespace velloran::DesktopCommand {

// Prints the socket's path on `out` once it is served, then runs until SIGINT, SIGTERM or SIGHUP. Throws
// when the library does not open or the socket cannot be served.
void run(const SessionOptions& options, const std::filesystem::path& socket, std::ostream& out);

}  // namespace velloran::DesktopCommand
