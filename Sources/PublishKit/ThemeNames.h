#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::ThemeNames {

// The largest theme file read: a style sheet or a card file holds a few kilobytes.
inline constexpr uintmax_t largestFile = 1024 * 1024;

// The publishing resource bundle, "Velloran_PublishKit.bundle".
std::filesystem::path bundle();

// The names of the themes there are: those of the bundle's "Themes" folder and of the user's theme
// folder, each once, built-in theme first.
std::vector<std::string> all(const std::optional<std::filesystem::path>& userDirectory,
                             const std::filesystem::path& resourceBundle = bundle());

// Why a theme name names no theme, with the names there are, or why the user's file of that theme cannot
// be read; none for a theme there is.
std::optional<std::string> refusal(std::string_view name, const std::optional<std::filesystem::path>& userDirectory,
                                   const std::filesystem::path& resourceBundle = bundle());

}  // namespace velloran::ThemeNames
