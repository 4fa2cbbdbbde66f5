#pragma once

#include <cstddef>
#include <string_view>

// The top-level domains X knows when it finds a link written without a scheme, such as example.com.
namespace velloran::XTopLevelDomains {

// The longest known domain, in UTF-16 code units.
inline constexpr size_t longest = 18;

// Whether the text, in lower case, is a known top-level domain.
bool isKnown(std::u16string_view lowercased);

}  // namespace velloran::XTopLevelDomains
