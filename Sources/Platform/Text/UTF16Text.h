#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Text/UTF16Offset.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// UTF-8 text with its UTF-16 code units, converted once when made: for a text read once and then asked
// about many ranges. Both halves are made together and never change apart.
class UTF16Text {
public:
    UTF16Text() = default;
    explicit UTF16Text(std::string utf8);

    const std::string& utf8() const { return utf8_; }
    std::u16string_view units() const { return units_; }
    UTF16Offset length() const { return UTF16Offset(units_.size()); }

    // The text of a range, its edges clamped to the text; a cut through a surrogate pair drops the broken
    // half.
    std::string slice(UTF16Range range) const;
    // The whole text with a range (its edges clamped to the text) replaced.
    std::string replacing(UTF16Range range, std::string_view replacement) const;
    // The cut slice() makes, on units at hand; offsets as large as size_t can hold read as clamped.
    static std::string slice(std::u16string_view units, size_t offset, size_t length);

    bool operator==(const UTF16Text& other) const { return utf8_ == other.utf8_; }

private:
    std::string utf8_;
    std::u16string units_;
};

}  // namespace velloran
