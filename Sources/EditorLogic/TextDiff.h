#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// One piece of a text diff. The same and removed pieces in order give the old text, the same and added
// pieces the new one.
struct DiffSpan {
    enum class Kind { same, removed, added };

    Kind kind = Kind::same;
    std::string text;

    bool operator==(const DiffSpan&) const = default;
};

namespace TextDiff {

// Above this many pairs of old and new tokens the texts are not compared: the whole old text counts as
// removed and the whole new text as added. It bounds the token comparisons and the quadratic part of
// the comparison table (4 bytes a pair).
constexpr size_t maximumTokenPairs = 4'000'000;

// A word-level diff of two texts: the longest common run of tokens kept, and a replaced piece written
// as its removal followed by its addition. Neighbouring spans differ in kind and none is empty.
std::vector<DiffSpan> diff(std::string_view oldText, std::string_view newText);

// The tokens the diff compares: each run of ASCII letters and digits is one token, and every other
// user-perceived character one of its own (a space, a line break, a Chinese character, "é", an emoji).
// Joining them gives the text back.
std::vector<std::string> tokens(std::string_view text);

// The spans with each run of neighbours of the same kind joined into one.
std::vector<DiffSpan> merge(std::vector<DiffSpan> spans);

}  // namespace TextDiff

}  // namespace velloran
