#pragma once

#include <cstdint>

namespace velloran {

// The paragraph style kinds a stored note run names in its style number.
namespace StoredStyle {
inline constexpr int64_t title = 0;
inline constexpr int64_t heading = 1;
inline constexpr int64_t subheading = 2;
inline constexpr int64_t monospaced = 4;
inline constexpr int64_t bullet = 100;
inline constexpr int64_t dashed = 101;
inline constexpr int64_t numbered = 102;
inline constexpr int64_t checklist = 103;
}  // namespace StoredStyle

}  // namespace velloran
