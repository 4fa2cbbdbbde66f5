#pragma once

#include <string_view>

#include "Platform/UI/ViewNode.h"

namespace velloran::TextMetrics {

// A title's width in a font as the system font sets it, for controls sized to fit their titles: wide
// characters take a full em, others a little more than half.
double width(std::string_view title, const ViewFont& font);

}  // namespace velloran::TextMetrics
