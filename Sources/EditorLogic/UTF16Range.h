#pragma once

#include <cstdint>

namespace velloran {

// A stretch of editor text the way the accessibility layer reports it: a start and a length, both in
// UTF-16 code units. Signed, since ranges that come in from outside may be negative and are then refused.
struct UTF16Range {
    int64_t location = 0;
    int64_t length = 0;

    int64_t end() const { return location + length; }
    bool operator==(const UTF16Range&) const = default;
};

}  // namespace velloran
