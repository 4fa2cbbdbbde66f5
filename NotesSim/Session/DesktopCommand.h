#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <ostream>

#include "NotesSim/Session/SessionCore.h"

// `notes-sim desktop`: the desktop session as a process of its own, serving its socket until it is
// told to quit.
namespace velloran::DesktopCommand {

// Prints the socket's path on `out` once it is served, and on the next line the page's address (with its
// token) when a page port is given (0: any free one), then runs until SIGINT, SIGTERM or SIGHUP. Throws
// when the library does not open, or the socket or the page cannot be served.
void run(const SessionOptions& options, const std::filesystem::path& socket, std::optional<int> pagePort, std::ostream& out);

// The page port of "--web": "127.0.0.1:PORT" (0 for any free one), or none for "off". Throws
// std::invalid_argument for anything else: the page is served on the loopback address only.
std::optional<int> pagePort(const std::string& option);

// "--system-version": "MAJOR.MINOR" or "MAJOR.MINOR.PATCH" (26.0, 27.0). Throws std::invalid_argument
// for anything else.
OperatingSystem::Version systemVersion(const std::string& option);

// "--menu-language": "zh", "en", or "fr" (a third language). Throws std::invalid_argument otherwise.
MenuLanguage menuLanguage(const std::string& option);

}  // namespace velloran::DesktopCommand
