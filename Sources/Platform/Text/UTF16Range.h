#pragma once

#include <cstdint>

namespace velloran {

// A span of text counted in UTF-16 code units, the way the accessibility interface and stored note
// runs count. Signed, as the accessibility interface reports it: a reader checks before it trusts one.
struct UTF16Range {
    int64_t location = 0;
    int64_t length = 0;

    int64_t end() const { return location + length; }
    bool operator==(const UTF16Range&) const = default;
};

}  // namespace velloran
