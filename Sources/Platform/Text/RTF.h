#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Text/AttributedText.h"

namespace velloran {

// RTF that cannot be read.
class RTFError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rich text as pasteboards carry it, reduced to what a note keeps of it: the text, fonts, sizes, bold,
// italic, underline, strike and links. Colours, pictures, tables, paragraph layout and every group the
// reader does not know are left aside.
namespace RTF {

// Real documents nest a few dozen groups; a deeper one is refused rather than followed.
inline constexpr size_t maxDepth = 200;

// Text in the document's code pages (the ANSI code page, a font's character set) and in \u escapes;
// \par gives a line feed, \line U+2028 and \tab a tab. Throws RTFError for input that does not begin
// as RTF or nests deeper than maxDepth; anything else malformed is read as far as it makes sense.
AttributedText read(std::string_view rtf);

// The runs' fonts, sizes (to the half point), bold, italic, underline, strike and links; paragraph
// attributes and attachment identifiers are not written. What `read` gives back equals the input in
// those attributes.
std::string write(const AttributedText& text);

}  // namespace RTF
}  // namespace velloran
