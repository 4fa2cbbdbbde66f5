#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/ViewNode.h"

namespace velloran::TextMetrics {

// A title's width in a font as the system font sets it, for controls sized to fit their titles: wide
// characters take a full em, others a little more than half.
double width(std::string_view title, const ViewFont& font);
// The text whole when it takes at most `room` in the font, else as many of its first characters as leave
// room for "…", then "…": a text cut without a sign reads as another.
std::string fitted(const std::string& text, const ViewFont& font, double room);
// The text whole when it fits, else its first and last characters about evenly around "…": two names that
// share their start, such as a note's and its copy's, still read apart.
std::string fittedKeepingEnd(const std::string& text, const ViewFont& font, double room);
// How many lines a text takes wrapped at a width, as a field that wraps anywhere sets it: each line feed
// starts a line, and a line ends before the character that would pass the width.
int64_t wrappedLines(std::string_view text, const ViewFont& font, double lineWidth);

// What a field's box takes beside its text, left and right: padding and border.
constexpr double fieldInsetX = 14;

// One line of a wrapped text: the UTF-16 offset where it starts, and where a caret stands from the
// line's left edge after each of its units (the first at 0; infinite inside a character).
struct WrappedLine {
    int64_t start = 0;
    std::vector<double> carets;
};
// The lines of a text wrapped as wrappedLines counts them.
std::vector<WrappedLine> wrappedLineList(std::u16string_view text, const ViewFont& font, double lineWidth);

}  // namespace velloran::TextMetrics
