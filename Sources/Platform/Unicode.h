#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text is UTF-8 everywhere; these helpers give the UTF-16 view that stored runs and editor ranges
// count in, the character classes used in trimming, and canonical-equivalence comparison.
namespace velloran::Unicode {

std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);

// Number of UTF-16 code units the text takes.
size_t utf16Length(std::string_view utf8);
// The part of the text from UTF-16 offset `offset` spanning `length` units, both clamped to the text.
// A cut through a surrogate pair drops the broken half.
std::string utf16Slice(std::string_view utf8, size_t offset, size_t length);
// The text with the UTF-16 range from `offset` spanning `length` units (both clamped to the text)
// replaced, as an editor replaces a selection.
std::string utf16Replacing(std::string_view utf8, size_t offset, size_t length, std::string_view replacement);

bool isValidUTF8(std::string_view bytes);

// Decodes the code points of UTF-8 text; malformed bytes become U+FFFD.
std::u32string codePoints(std::string_view utf8);
std::string fromCodePoints(std::u32string_view codePoints);
void appendCodePoint(std::string& out, char32_t codePoint);
// The code point that starts at byte `offset` (below the size) and the offset after it; ill-formed
// bytes read as U+FFFD.
std::pair<char32_t, size_t> decodeCodePoint(std::string_view utf8, size_t offset);

// Unicode category Zs plus U+0009.
bool isSpace(char32_t c);
// Zs, Zl and Zp plus U+000A to U+000D and U+0085.
bool isSpaceOrLine(char32_t c);
// The White_Space property: the space-and-line class plus U+0009.
bool isWhiteSpace(char32_t c);
std::string trimSpace(std::string_view text);
std::string trimSpaceAndLines(std::string_view text);
std::string trimWhiteSpace(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view utf8);
size_t characterCount(std::string_view utf8);
// The first `count` user-perceived characters; the whole text when it has no more.
std::string firstCharacters(std::string_view utf8, size_t count);
// A caller's text as a message quotes it: whole up to `most` user-perceived characters, else its first
// `most` followed by "…（共 N 个字）", so that a long argument does not fill the message.
std::string abridged(std::string_view utf8, size_t most = 80);
// The longest start of the text that takes at most `bytes` bytes and ends between user-perceived
// characters.
std::string_view charactersWithin(std::string_view utf8, size_t bytes);

// Boundaries of user-perceived characters in one UTF-8 text, which must outlive it, as byte offsets.
// Most questions are answered from the code points on either side; a break iterator kept per thread
// takes the text only when one is not.
class CharacterBoundaries {
public:
    explicit CharacterBoundaries(std::string_view utf8) : text_(utf8) {}
    ~CharacterBoundaries();
    CharacterBoundaries(const CharacterBoundaries&) = delete;
    CharacterBoundaries& operator=(const CharacterBoundaries&) = delete;

    bool isBoundary(size_t offset);
    // The last boundary before `offset`, which is above 0.
    size_t preceding(size_t offset);
    // The first boundary after `offset`, which is below the size.
    size_t following(size_t offset);

private:
    bool bindIterator();

    std::string_view text_;
};
// The boundaries of user-perceived characters around a UTF-16 offset: the first after it (the end when
// none is), the last before it (0 when none is). For moving a caret, which stands between code points.
size_t nextCharacterBoundary(std::u16string_view text, size_t offset);
size_t previousCharacterBoundary(std::u16string_view text, size_t offset);

// Tests on a user-perceived character, which look at its first code point.
bool isWhitespaceCharacter(std::string_view grapheme);
bool isLetterCharacter(std::string_view grapheme);
bool isNumberCharacter(std::string_view grapheme);

// East Asian Width wide or full-width: a character that takes two cells of a monospaced grid.
bool isWide(char32_t c);

// The Emoji property of a code point.
bool isEmoji(char32_t c);

// Punctuation (the categories P*), and of it the marks that open: brackets and quotation marks that
// stand before what they enclose (Ps and Pi).
bool isPunctuation(char32_t c);
bool isOpeningPunctuation(char32_t c);
// Whether the text is exactly one emoji of the recommended set (RGI_Emoji): a single emoji shown as one,
// or a keycap, flag, modifier, tag or ZWJ sequence.
bool isRecommendedEmoji(std::u16string_view text);
// Whether a user-perceived character takes two columns of a monospaced font: East Asian wide and
// fullwidth characters, and emoji drawn as pictures.
bool isWideCharacter(std::string_view grapheme);

// Canonical composition (NFC); texts that are canonically equivalent have the same NFC form.
std::string nfc(std::string_view utf8);
bool canonicallyEqual(std::string_view a, std::string_view b);
// A hash that agrees with canonicallyEqual.
size_t canonicalHash(std::string_view utf8);

std::string lowercased(std::string_view utf8);
// Only A to Z become a to z, whatever the locale: for markers and names that are ASCII by definition.
std::string asciiLowercased(std::string_view text);
// Case-folded, without diacritics (combining marks dropped after canonical decomposition), in NFC:
// the key for comparisons that ignore letter case and diacritics, without locale rules.
std::string caseAndDiacriticFolded(std::string_view utf8);
// Whether caseAndDiacriticFolded gives asciiLowercased, byte for byte, for the text and for every piece
// of it: true for valid UTF-8 in which no code point beyond ASCII changes case, decomposes, composes
// with a neighbour or is a mark (most Latin and Chinese text).
bool foldsAsASCIILowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// The order a file browser shows names in: letter case folded, digit runs compared by numeric value,
// the current locale's collation. Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace velloran::Unicode
