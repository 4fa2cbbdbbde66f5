/*
 * Turns each paragraph's style into its marker, carrying the number from call to call.
 */
#include "NotesSim/Editor/ListMarkers.h"

namespace velloran {

std::optional<std::string> ListMarkers::next(const ParsedRun& paragraph) {
    if (paragraph.styleType != StoredStyle::numbered) {
        numberedIndent_.reset();
        if (paragraph.styleType == StoredStyle::bullet) return "\u2022";
        if (paragraph.styleType == StoredStyle::dashed) return "\u2013";
        return std::nullopt;
    }
    // Indents 0, 0, 1, 0 give 1, 2, 1, 1.
    number_ = numberedIndent_ == paragraph.indent ? number_ + 1 : 1;
    numberedIndent_ = paragraph.indent;
    return std::to_string(number_) + ".";
}

}  // namespace velloran
