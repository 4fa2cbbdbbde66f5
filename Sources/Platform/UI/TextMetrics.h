#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/UI/ViewNode.h"

namespace velloran::TextMetrics {

// A title's width in a font as the system font sets it, for controls sized to fit their titles: wide
// characters take a full em, others a little more than half.
double width(std::string_view title, const ViewFont& font);
// How many lines a text takes wrapped at a width, as a field that wraps anywhere sets it: each line feed
// starts a line, and a line ends before the character that would pass the width.
int64_t wrappedLines(std::string_view text, const ViewFont& font, double lineWidth);

}  // namespace velloran::TextMetrics
