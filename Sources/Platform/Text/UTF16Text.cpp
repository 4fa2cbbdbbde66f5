/*
 * Keeps one string in both encodings, so that ranges are cut and replaced on the UTF-16 units and
 * results go back as UTF-8.
 */
#include "Platform/Text/UTF16Text.h"

#include <algorithm>
#include <utility>

#include <unicode/utf16.h>

#include "Platform/Unicode.h"

namespace velloran {

// The units are converted from utf8_, as the parameter has been moved from by then; this relies on
// utf8_ being declared before units_.
UTF16Text::UTF16Text(std::string utf8) : utf8_(std::move(utf8)), units_(Unicode::toUTF16(utf8_)) {}

std::string UTF16Text::slice(UTF16Range range) const {
    return slice(units_, range.location.index(), range.length.index());
}

std::string UTF16Text::slice(std::u16string_view units, size_t offset, size_t length) {
    if (offset >= units.size()) return {};
    // Comparing with the units left keeps offset + length from overflowing; a negative length,
    // made huge by index(), runs to the end.
    size_t end = length > units.size() - offset ? units.size() : offset + length;
    // A lone surrogate at either edge would become U+FFFD; drop it instead.
    if (offset < end && U16_IS_TRAIL(units[offset])) ++offset;
    if (end > offset && U16_IS_LEAD(units[end - 1])) --end;
    return Unicode::fromUTF16(units.substr(offset, end - offset));
}

std::string UTF16Text::replacing(UTF16Range range, std::string_view replacement) const {
    auto offset = std::min(range.location.index(), units_.size());
    auto length = std::min(range.length.index(), units_.size() - offset);
    std::u16string replaced = units_.substr(0, offset);
    replaced += Unicode::toUTF16(replacement);
    replaced += std::u16string_view(units_).substr(offset + length);
    return Unicode::fromUTF16(replaced);
}

}  // namespace velloran
