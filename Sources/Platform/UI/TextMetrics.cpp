#include "Platform/UI/TextMetrics.h"

#include "Platform/Unicode.h"

namespace velloran::TextMetrics {

double width(std::string_view title, const ViewFont& font) {
    double width = 0;
    for (char32_t c : Unicode::codePoints(title)) width += font.size * (Unicode::isWide(c) ? 1.0 : 0.6);
    return width;
}

}  // namespace velloran::TextMetrics
