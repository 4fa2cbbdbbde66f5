#pragma once

#include <filesystem>
#include <string>

namespace velloran {

// A path as a message or a line of output shows it: a control character (a line break in a folder's
// name), a line separator or a byte that is not UTF-8 is written as an escape ("\n", "\t", "\x1b",
// "\u2028"), so that one path stays on one line and shows what it holds. Everything else stays as it is.
std::string shownPath(const std::filesystem::path& path);

}  // namespace velloran
