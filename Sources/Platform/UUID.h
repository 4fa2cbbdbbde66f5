#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velloran {

// A new random (version 4) UUID in its 36-character upper-case text form.
std::string newUUIDString();

inline constexpr size_t uuidStringLength = 36;

// Exactly 8-4-4-4-12 hexadecimal digits of either case, joined by dashes, and nothing else.
bool isUUIDString(std::string_view text);

}  // namespace velloran
