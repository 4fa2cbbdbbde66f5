#include "PublishKit/XWeight.h"

#include <algorithm>

#include "Platform/Unicode.h"
#include "PublishKit/XLinks.h"
#include "PublishKit/XNewerEmoji.h"

namespace velloran::XWeight {

namespace {

constexpr int64_t linkWeight = 23;
constexpr int64_t emojiWeight = 2;
// UTF-16 code units of the longest recommended emoji (a kiss of two people with skin tones).
constexpr size_t longestEmoji = 15;

// X weighs a character by its UTF-16 code unit, the second of a surrogate pair for one beyond the BMP.
int64_t unitWeight(char16_t unit) {
    bool narrow = unit <= 4351 || (unit >= 8192 && unit <= 8205) || (unit >= 8208 && unit <= 8223) ||
                  (unit >= 8242 && unit <= 8247);
    return narrow ? 1 : 2;
}

bool isLeadSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isTrailSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }
// Whether a surrogate pair starts at `at`.
bool isPairAt(std::u16string_view text, size_t at) {
    return isLeadSurrogate(text[at]) && at + 1 < text.size() && isTrailSurrogate(text[at + 1]);
}

bool isKeycapBase(char16_t unit) { return (unit >= u'0' && unit <= u'9') || unit == u'#' || unit == u'*'; }

char32_t codePointAt(std::u16string_view text, size_t at) {
    if (!isPairAt(text, at)) return text[at];
    return 0x10000 + ((static_cast<char32_t>(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
}

// What the second code point of an emoji sequence is: a variation selector, an enclosing keycap, a
// joiner, a skin tone, a regional indicator or a tag. Other text is passed over without a look-up.
bool continuesEmoji(char32_t c) {
    return c == 0xFE0F || c == 0x20E3 || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// The length of the emoji that X takes as one at `at`: the longest recommended emoji of more than one
// code point that twitter-text knows too, or a keycap written without its variation selector. Zero when
// there is none. X looks for emoji in the text as a whole, so a flag can begin with the second of two
// regional indicators.
size_t emojiLength(std::u16string_view text, size_t at) {
    size_t next = at + (isPairAt(text, at) ? 2 : 1);
    if (next >= text.size() || !continuesEmoji(codePointAt(text, next)) || !Unicode::isEmoji(codePointAt(text, at)))
        return 0;
    for (size_t end = std::min(text.size(), at + longestEmoji); end > next; --end) {
        auto sequence = text.substr(at, end - at);
        if (!isLeadSurrogate(text[end - 1]) && Unicode::isRecommendedEmoji(sequence) &&
            !XNewerEmoji::contains(sequence))
            return end - at;
    }
    if (isKeycapBase(text[at]) && text[next] == u'\u20E3') return 2;
    return 0;
}

// A stretch of the UTF-16 text that X weighs in one step, by where it ends.
struct Step {
    size_t end = 0;
    int64_t weight = 0;
};

// X's count, step by step: a link where one starts, else an emoji, else one character.
std::vector<Step> steps(std::u16string_view text) {
    std::vector<Step> out;
    auto links = XLinks::find(text);
    auto link = links.begin();
    for (size_t at = 0; at < text.size();) {
        while (link != links.end() && link->start < at) ++link;
        Step step;
        if (link != links.end() && link->start == at) {
            step = {at + link->length, linkWeight};
        } else if (size_t length = emojiLength(text, at)) {
            step = {at + length, emojiWeight};
        } else if (isPairAt(text, at)) {
            step = {at + 2, unitWeight(text[at + 1])};
        } else {
            step = {at + 1, unitWeight(text[at])};
        }
        out.push_back(step);
        at = step.end;
    }
    return out;
}

}  // namespace

std::vector<Piece> pieces(std::string_view nfcText) {
    auto weighed = steps(Unicode::toUTF16(nfcText));
    // A piece ends where a character and a step end together.
    std::vector<Piece> out;
    Unicode::CharacterBoundaries characters(nfcText);
    auto step = weighed.begin();
    size_t weighedTo = 0;
    size_t unitsTo = 0;
    for (size_t start = 0; start < nfcText.size();) {
        Piece piece;
        size_t end = start;
        do {
            size_t next = characters.following(end);
            unitsTo += Unicode::utf16Length(nfcText.substr(end, next - end));
            end = next;
            for (; step != weighed.end() && step->end <= unitsTo; ++step) {
                piece.weight += step->weight;
                weighedTo = step->end;
            }
        } while (weighedTo < unitsTo);
        piece.text = nfcText.substr(start, end - start);
        out.push_back(std::move(piece));
        start = end;
    }
    return out;
}

}  // namespace velloran::XWeight
