#include "Platform/UI/TextMetrics.h"

#include "Platform/Unicode.h"

namespace velloran::TextMetrics {

namespace {

double advance(char32_t c, const ViewFont& font) { return font.size * (Unicode::isWide(c) ? 1.0 : 0.6); }

}  // namespace

double width(std::string_view title, const ViewFont& font) {
    double width = 0;
    for (char32_t c : Unicode::codePoints(title)) width += advance(c, font);
    return width;
}

int64_t wrappedLines(std::string_view text, const ViewFont& font, double lineWidth) {
    int64_t lines = 1;
    double used = 0;
    for (char32_t c : Unicode::codePoints(text)) {
        if (c == U'\n') {
            ++lines;
            used = 0;
            continue;
        }
        double wide = advance(c, font);
        if (used > 0 && used + wide > lineWidth) {
            ++lines;
            used = 0;
        }
        used += wide;
    }
    return lines;
}

}  // namespace velloran::TextMetrics
