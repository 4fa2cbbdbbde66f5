#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The weighted length X gives a post. A character weighs 1 in the ranges X counts as narrow (code points
// 0–4351, 8192–8205, 8208–8223 and 8242–8247) and 2 elsewhere; an emoji, however many code points
// it is built of, weighs 2, but for the sequences newer than twitter-text's list, which weigh what it
// gives them (XNewerEmoji); a link weighs 23 (XLinks).
namespace velloran::XWeight {

// A piece of text and its weight: one user-perceived character, or a link with any character that it
// shares one with.
struct Piece {
    std::string text;
    int64_t weight = 0;

    bool operator==(const Piece&) const = default;
};

// The text, which must be in NFC, cut into pieces whose weights add up to the text's weight.
std::vector<Piece> pieces(std::string_view nfcText);

}  // namespace velloran::XWeight
