#pragma once

#include <string>
#include <string_view>
#include <vector>

// The notes that live tests against the real Notes app may change: kept in a folder of their own and
// named with a prefix, so that such a test can never touch a note of the user's.
namespace velloran::LiveTestNote {

inline constexpr std::string_view folder = "Velloran测试";
inline constexpr std::string_view titlePrefix = "VLLAB-";

// Whether a folder of that exact name is anywhere on the path.
bool inFolder(const std::vector<std::string>& folderPath);
// The title begins with the prefix (case-sensitive) and the note lies in the folder.
bool matches(std::string_view title, const std::vector<std::string>& folderPath);

}  // namespace velloran::LiveTestNote
