#pragma once

#include <string_view>

// The platform's named colours as a drawn view takes them ("#rrggbb", or "#rrggbbaa" with an alpha).
namespace velloran::SystemColors {

inline constexpr std::string_view label = "#000000d9";
inline constexpr std::string_view secondaryLabel = "#00000080";
inline constexpr std::string_view tertiaryLabel = "#00000042";
inline constexpr std::string_view selectedContentBackground = "#0063e1";
// The selected-content background at alpha 0.25: a highlight that the row's colours stay readable on.
inline constexpr std::string_view faintSelectedContentBackground = "#0063e140";
inline constexpr std::string_view alternateSelectedControlText = "#ffffff";
inline constexpr std::string_view red = "#ff3b30";
inline constexpr std::string_view green = "#28cd41";
// The green at alpha 0.12, a background that leaves the text on it readable.
inline constexpr std::string_view faintGreen = "#28cd411f";

}  // namespace velloran::SystemColors
