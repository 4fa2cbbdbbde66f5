#pragma once

#include <optional>
#include <string_view>

#include "Platform/Text/UTF16Range.h"

namespace velloran::TextPlace {

// The side of text put in right at a place that the place stays on: before it, or after it, as a caret
// where keys were typed.
enum class Gravity { before, after };

// Where the place `at` of the text `before` stands in `after`, a later form of the same text: where it was
// while the text up to it is unchanged, as far from the end while the text after it is (text only put in
// right at it, by `gravity`), else within or at the end of a stretch of words the two texts share
// (TextDiff); none when a change covers it. UTF-16 code units.
std::optional<UTF16Offset> carried(std::u16string_view before, UTF16Offset at, std::u16string_view after,
                                   Gravity gravity = Gravity::before);

}  // namespace velloran::TextPlace
