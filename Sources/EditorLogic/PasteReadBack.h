#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// How the inserter tells whether a paste has arrived in the Notes body, what it puts back when Notes
// dropped trailing spaces, and when a paragraph format is already there. Texts compare by canonical
// equivalence; positions and lengths are UTF-16 code units.
namespace PasteReadBack {

// How long the body may take to show an inserted text: a second, plus a millisecond per unit, at most five.
std::chrono::duration<double> deadline(int64_t insertedLength);

// The text without the U+0020 spaces at its end (tabs and line breaks stay).
std::string trimSpaces(std::string_view text);
// How many characters (grapheme clusters) of the text are `character`: "\r\n" is no "\n".
int64_t count(std::string_view text, std::string_view character);
// The text without any white space or line break.
std::string nonBlank(std::string_view text);

// The body around the inserted range, as it stood before the paste.
struct Surroundings {
    std::string before;
    std::string after;
};

// What the body holds where the paste went: none when the body no longer starts with the text before
// the range, ends with the text after it, or is shorter than both.
std::optional<std::string> arrivedPart(std::string_view body, const Surroundings& around);

// The spaces Notes dropped from the end of the inserted text: none unless the arrived part is the
// inserted text short of trailing spaces alone.
std::optional<int64_t> missingSpaces(std::string_view inserted, std::string_view arrived);

// What a live test adds to the message of a paste that did not arrive: lengths, spaces, tabs and line
// feeds of the inserted text and of what arrived, and whether the two agree apart from blanks.
std::string labDetail(std::string_view inserted, std::string_view arrived);

// Whether a paragraph whose style name (normalised) and block-quote level are these already has what the
// format command gives it; only the paragraph styles and the block quote can be told this way.
bool alreadyApplied(std::string_view command, const std::optional<std::string>& styleName, int64_t blockQuoteLevel);

// "quote" and "mono" act on the whole paragraph range; every other command on a caret at its start.
bool selectsWholeRange(std::string_view command);

}  // namespace PasteReadBack
}  // namespace velloran
