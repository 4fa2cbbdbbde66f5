#pragma once

#include <filesystem>

namespace velloran::HomeFolder {

// The user's home folder: $HOME when set and not empty (tests point it elsewhere), else the password
// database's entry for this user, else "/". Looked up again at every call.
std::filesystem::path path();

// The application's support folder, "Library/Application Support/Velloran" in the home folder: the
// path only, nothing is created.
std::filesystem::path supportFolder();

}  // namespace velloran::HomeFolder
