#pragma once

#include "Platform/Text/UTF16Offset.h"

namespace velloran {

// A span of text counted in UTF-16 code units, the way the accessibility interface and stored note
// runs count. Made from offsets only: {2_u16, 1_u16}, never from bare integers.
struct UTF16Range {
    UTF16Offset location;
    UTF16Offset length;

    constexpr UTF16Offset end() const { return location + length; }
    constexpr bool isEmpty() const { return length == UTF16Offset(); }
    constexpr bool operator==(const UTF16Range&) const = default;
};

}  // namespace velloran
