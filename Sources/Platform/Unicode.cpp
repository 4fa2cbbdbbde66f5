#include "Platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <memory>

#include "Platform/Text/UTF16Text.h"
#include "Platform/UTF8Scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velloran::Unicode {

namespace {

#if defined(__x86_64__)
// UTF-8 validation thirty-two bytes at a time, by the lookup method of Keiser and Lemire: three
// table lookups classify each byte with the one before it, and the bytes two and three places back say
// where a continuation byte must be. Every error leaves a bit set, and the bits are gathered to the end.
namespace lookup {

// Error bits of a pair of bytes; a pair is well-formed when the three lookups share no bit.
constexpr uint8_t tooShort = 1 << 0;          // a lead or ASCII where a continuation must follow
constexpr uint8_t tooLong = 1 << 1;           // a continuation after ASCII
constexpr uint8_t overlong3 = 1 << 2;         // E0 then 80..9F
constexpr uint8_t tooLarge = 1 << 3;          // F4 then 90..BF, or F5..FF
constexpr uint8_t surrogate = 1 << 4;         // ED then A0..BF
constexpr uint8_t overlong2 = 1 << 5;         // C0 or C1
constexpr uint8_t tooLarge1000 = 1 << 6;      // F5..FF then 80..8F
constexpr uint8_t overlong4 = 1 << 6;         // F0 then 80..8F
constexpr uint8_t twoContinuations = 1 << 7;  // a continuation after a continuation: right only where one must be
constexpr uint8_t carried = tooShort | tooLong | twoContinuations;  // errors the first byte's low half does not decide
constexpr uint8_t large = carried | tooLarge | tooLarge1000;
constexpr uint8_t continuation = tooLong | overlong2 | twoContinuations;

// By the high half of the first byte, the low half of the first byte, and the high half of the second.
alignas(16) constexpr uint8_t firstHigh[16] = {
    tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoContinuations, twoContinuations,
    twoContinuations, twoContinuations, tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
    tooShort | tooLarge | tooLarge1000 | overlong4};
alignas(16) constexpr uint8_t firstLow[16] = {
    carried | overlong3 | overlong2 | overlong4, carried | overlong2, carried, carried, carried | tooLarge, large, large,
    large, large, large, large, large, large, large | surrogate, large, large};
alignas(16) constexpr uint8_t secondHigh[16] = {
    tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
    continuation | overlong3 | tooLarge1000 | overlong4, continuation | overlong3 | tooLarge,
    continuation | surrogate | tooLarge, continuation | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort};

}  // namespace lookup

// Thirty-two bytes are two halves of sixteen: the lookups work within each half, and the bytes before
// each byte are gathered across the halves.
namespace avx2 {

__attribute__((target("avx2"))) __m256i table(const uint8_t (&values)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(values)));
}

__attribute__((target("avx2"))) __m256i highHalf(__m256i input) {
    return _mm256_and_si256(_mm256_srli_epi16(input, 4), _mm256_set1_epi8(0x0F));
}

// Each byte of `input` with the `shift` bytes before it, taken from `previous` where they are before it.
template <int shift>
__attribute__((target("avx2"))) __m256i before(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - shift);
}

// The error bits of each byte of `input`, whose thirty-two bytes before are `previous`.
__attribute__((target("avx2"))) __m256i errors(__m256i input, __m256i previous) {
    __m256i before1 = before<1>(input, previous);
    __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table(lookup::firstHigh), highHalf(before1)),
                         _mm256_shuffle_epi8(table(lookup::firstLow), _mm256_and_si256(before1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(table(lookup::secondHigh), highHalf(input)));
    // The third byte of a sequence of three or four, and the fourth of four, must be continuations.
    __m256i third = _mm256_subs_epu8(before<2>(input, previous), _mm256_set1_epi8(0xE0 - 0x80));
    __m256i fourth = _mm256_subs_epu8(before<3>(input, previous), _mm256_set1_epi8(0xF0 - 0x80));
    __m256i mustContinue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(mustContinue, pairs);
}

// Whether the last bytes of `block` start a sequence that runs past it.
__attribute__((target("avx2"))) __m256i unfinished(__m256i block) {
    constexpr char all = -1, four = static_cast<char>(0xF0 - 1), three = static_cast<char>(0xE0 - 1),
                   two = static_cast<char>(0xC0 - 1);
    return _mm256_subs_epu8(block, _mm256_setr_epi8(all, all, all, all, all, all, all, all, all, all, all, all, all,
                                                    all, all, all, all, all, all, all, all, all, all, all, all, all,
                                                    all, all, all, four, three, two));
}

// The bytes after the last whole block are checked in a block padded with zeros, which also ends a
// sequence left open at the end of the text as an error.
__attribute__((target("avx2"))) bool isValid(const uint8_t* data, size_t size) {
    __m256i previous = _mm256_setzero_si256(), found = _mm256_setzero_si256();
    size_t at = 0;
    for (; size - at >= 32; at += 32) {
        __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        if (_mm256_movemask_epi8(input) == 0)
            found = _mm256_or_si256(found, unfinished(previous));
        else
            found = _mm256_or_si256(found, errors(input, previous));
        previous = input;
    }
    alignas(32) uint8_t tail[32] = {};
    if (size > at) std::memcpy(tail, data + at, size - at);
    found = _mm256_or_si256(found, errors(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), previous));
    return _mm256_testz_si256(found, found) != 0;
}

}  // namespace avx2
#endif

icu::UnicodeString toICU(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The last space, line or paragraph separator, U+3000: CJK text past it needs no property lookup.
constexpr char32_t lastSeparator = 0x3000;

// CJK Unified Ideographs, most of Chinese text: letters, of grapheme break class Other, answered without a
// property lookup.
bool isUnifiedIdeograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool isZs(char32_t c) { return c <= lastSeparator && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

char32_t firstCodePoint(std::string_view utf8) {
    if (utf8.empty()) return 0;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Well-formed text is cut in place; ill-formed text goes through its code points, where each ill-formed
// sequence reads as U+FFFD.
template <typename Predicate>
std::string trim(std::string_view text, Predicate keepOut) {
    if (isValidUTF8(text)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        int32_t start = 0, end = static_cast<int32_t>(text.size());
        while (start < end) {
            int32_t next = start;
            UChar32 c;
            U8_NEXT_UNSAFE(bytes, next, c);
            if (!keepOut(static_cast<char32_t>(c))) break;
            start = next;
        }
        while (end > start) {
            int32_t previous = end;
            UChar32 c;
            U8_PREV_UNSAFE(bytes, previous, c);
            if (!keepOut(static_cast<char32_t>(c))) break;
            end = previous;
        }
        return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
    std::u32string points = codePoints(text);
    size_t start = 0, end = points.size();
    while (start < end && keepOut(points[start])) ++start;
    while (end > start && keepOut(points[end - 1])) --end;
    return fromCodePoints(std::u32string_view(points).substr(start, end - start));
}

}  // namespace

std::u16string toUTF16(std::string_view utf8) {
    icu::UnicodeString s = toICU(utf8);
    return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

std::string fromUTF16(std::u16string_view utf16) {
    // Measured first, then written in place: a whole note is not copied on the way.
    const auto* units = reinterpret_cast<const UChar*>(utf16.data());
    auto count = static_cast<int32_t>(utf16.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &length, units, count, 0xFFFD, nullptr, &status);
    std::string out(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), length, &length, units, count, 0xFFFD, nullptr, &status);
    return out;
}

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    int32_t i = 0, n = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        units += (c > 0xFFFF) ? 2 : 1;
    }
    return units;
}

std::string utf16Slice(std::string_view utf8, size_t offset, size_t length) {
    return UTF16Text::slice(toUTF16(utf8), offset, length);
}

std::string utf16Replacing(std::string_view utf8, size_t offset, size_t length, std::string_view replacement) {
    std::u16string units = toUTF16(utf8);
    offset = std::min(offset, units.size());
    units.replace(offset, std::min(length, units.size() - offset), toUTF16(replacement));
    return fromUTF16(units);
}

bool isValidUTF8(std::string_view bytes) {
#if defined(__x86_64__)
    static const bool vectorUnit = __builtin_cpu_supports("avx2");
    if (vectorUnit) return avx2::isValid(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
#endif
    return UTF8Scan::isValid(bytes);
}

std::u32string codePoints(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    int32_t i = 0, n = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void appendCodePoint(std::string& out, char32_t c) {
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::pair<char32_t, size_t> decodeCodePoint(std::string_view utf8, size_t offset) {
    auto i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<size_t>(i)};
}

std::string fromCodePoints(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t c : points) appendCodePoint(out, c);
    return out;
}

bool isSpace(char32_t c) { return c == U'\t' || isZs(c); }

bool isSpaceOrLine(char32_t c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    if (c > lastSeparator) return false;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWhiteSpace(char32_t c) { return c == U'\t' || isSpaceOrLine(c); }

std::string trimSpace(std::string_view text) { return trim(text, isSpace); }
std::string trimSpaceAndLines(std::string_view text) { return trim(text, isSpaceOrLine); }
std::string trimWhiteSpace(std::string_view text) { return trim(text, isWhiteSpace); }

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    icu::UnicodeString text = toICU(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        for (char32_t c : codePoints(utf8)) out.push_back(fromCodePoints(std::u32string_view(&c, 1)));
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUTF8(text.tempSubStringBetween(start, end)));
    return out;
}

namespace {

// A character break iterator over the text, or none when ICU cannot make one.
std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    it->setText(text);
    return it;
}

icu::UnicodeString aliasing(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

size_t nextCharacterBoundary(std::u16string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    icu::UnicodeString alias = aliasing(text);
    auto it = characterIterator(alias);
    if (!it) return U16_IS_LEAD(text[offset]) && offset + 1 < text.size() ? offset + 2 : offset + 1;
    int32_t next = it->following(static_cast<int32_t>(offset));
    return next == icu::BreakIterator::DONE ? text.size() : static_cast<size_t>(next);
}

size_t previousCharacterBoundary(std::u16string_view text, size_t offset) {
    if (offset == 0) return 0;
    offset = std::min(offset, text.size());
    icu::UnicodeString alias = aliasing(text);
    auto it = characterIterator(alias);
    if (!it) return U16_IS_TRAIL(text[offset - 1]) && offset >= 2 ? offset - 2 : offset - 1;
    int32_t previous = it->preceding(static_cast<int32_t>(offset));
    return previous == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(previous);
}

size_t characterCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    CharacterBoundaries boundaries(utf8);
    size_t count = 0;
    for (size_t offset = 0; offset < utf8.size(); offset = boundaries.following(offset)) ++count;
    return count;
}

std::string firstCharacters(std::string_view utf8, size_t count) {
    CharacterBoundaries boundaries(utf8);
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < utf8.size(); ++taken) offset = boundaries.following(offset);
    return std::string(utf8.substr(0, offset));
}

std::string abridged(std::string_view utf8, size_t most) {
    std::string first = firstCharacters(utf8, most);
    if (first.size() == utf8.size()) return first;
    return first + "…（共 " + std::to_string(characterCount(utf8)) + " 个字）";
}

std::string_view charactersWithin(std::string_view utf8, size_t bytes) {
    if (utf8.size() <= bytes) return utf8;
    // The break iterator reads an offset inside a code point as that code point's start.
    size_t end = bytes;
    while (end > 0 && U8_IS_TRAIL(utf8[end])) --end;
    if (end > 0) {
        CharacterBoundaries boundaries(utf8);
        if (!boundaries.isBoundary(end)) end = boundaries.preceding(end);
    }
    return utf8.substr(0, end);
}

namespace {

// A character break iterator is costly to make, so each thread keeps one and hands it the text of the
// boundaries object that asks.
struct ThreadCharacterIterator {
    ThreadCharacterIterator() {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) iterator.reset();
    }
    ~ThreadCharacterIterator() { utext_close(&text); }
    ThreadCharacterIterator(const ThreadCharacterIterator&) = delete;
    ThreadCharacterIterator& operator=(const ThreadCharacterIterator&) = delete;

    std::unique_ptr<icu::BreakIterator> iterator;
    UText text = UTEXT_INITIALIZER;
};

// Whose text the thread's iterator holds.
thread_local const CharacterBoundaries* iteratorOwner = nullptr;

// Two neighbouring code points of grapheme break class Other always have a boundary between them.
bool breaksFreely(UChar32 c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    if (isUnifiedIdeograph(static_cast<char32_t>(c))) return true;
    return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
}

// Grapheme break class Control, CR or LF: a line's end, a tab.
bool isControl(UChar32 c) {
    if (c < 0x80) return c >= 0 && (c < 0x20 || c == 0x7F);
    auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

// Whether there is a boundary between two neighbouring code points whatever stands around them: between
// two of class Other, and on either side of a control character but within CR LF.
bool breaksBetween(UChar32 before, UChar32 after) {
    if (breaksFreely(before) && breaksFreely(after)) return true;
    return (isControl(before) || isControl(after)) && !(before == '\r' && after == '\n');
}

const uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The code point that starts at, or ends at, `offset`; negative when ill-formed.
UChar32 codePointFrom(std::string_view text, size_t offset) {
    auto i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(bytesOf(text), i, static_cast<int32_t>(text.size()), c);
    return c;
}
UChar32 codePointBefore(std::string_view text, size_t offset) {
    auto i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_PREV(bytesOf(text), 0, i, c);
    return c;
}

ThreadCharacterIterator& threadCharacterIterator() {
    thread_local ThreadCharacterIterator shared;
    return shared;
}

}  // namespace

CharacterBoundaries::~CharacterBoundaries() {
    if (iteratorOwner == this) iteratorOwner = nullptr;
}

bool CharacterBoundaries::bindIterator() {
    ThreadCharacterIterator& shared = threadCharacterIterator();
    if (!shared.iterator) return false;
    if (iteratorOwner == this) return true;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&shared.text, text_.data(), static_cast<int64_t>(text_.size()), &status);
    shared.iterator->setText(&shared.text, status);
    iteratorOwner = U_SUCCESS(status) ? this : nullptr;
    return U_SUCCESS(status);
}

bool CharacterBoundaries::isBoundary(size_t offset) {
    if (offset == 0 || offset >= text_.size()) return true;
    if (breaksBetween(codePointBefore(text_, offset), codePointFrom(text_, offset))) return true;
    if (bindIterator()) return threadCharacterIterator().iterator->isBoundary(static_cast<int32_t>(offset));
    return !U8_IS_TRAIL(text_[offset]);
}

size_t CharacterBoundaries::preceding(size_t offset) {
    auto start = static_cast<int32_t>(offset);
    UChar32 last;
    U8_PREV(bytesOf(text_), 0, start, last);
    auto previous = static_cast<size_t>(start);
    if (last >= 0 && (previous == 0 || breaksBetween(codePointBefore(text_, previous), last))) return previous;
    if (bindIterator())
        return static_cast<size_t>(threadCharacterIterator().iterator->preceding(static_cast<int32_t>(offset)));
    return previous;
}

size_t CharacterBoundaries::following(size_t offset) {
    auto end = static_cast<int32_t>(offset);
    UChar32 first;
    U8_NEXT(bytesOf(text_), end, static_cast<int32_t>(text_.size()), first);
    auto next = static_cast<size_t>(end);
    if (first >= 0 && (next == text_.size() || breaksBetween(first, codePointFrom(text_, next)))) return next;
    if (bindIterator())
        return static_cast<size_t>(threadCharacterIterator().iterator->following(static_cast<int32_t>(offset)));
    return next;
}

bool isWhitespaceCharacter(std::string_view grapheme) {
    char32_t c = firstCodePoint(grapheme);
    return !grapheme.empty() && c <= lastSeparator && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isLetterCharacter(std::string_view grapheme) {
    char32_t c = firstCodePoint(grapheme);
    return !grapheme.empty() && (isUnifiedIdeograph(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
}

bool isNumberCharacter(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    return u_getIntPropertyValue(static_cast<UChar32>(firstCodePoint(grapheme)), UCHAR_NUMERIC_TYPE) !=
           U_NT_NONE;
}

bool isWide(char32_t c) {
    auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

bool isEmoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }

bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

bool isOpeningPunctuation(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_START_PUNCTUATION || type == U_INITIAL_PUNCTUATION;
}

bool isRecommendedEmoji(std::u16string_view text) {
    return u_stringHasBinaryProperty(text.data(), static_cast<int32_t>(text.size()), UCHAR_RGI_EMOJI);
}

bool isWideCharacter(std::string_view grapheme) {
    auto points = codePoints(grapheme);
    // A variation selector 16 asks for the picture form of an emoji that is text by default.
    bool picture = points.find(U'\uFE0F') != std::u32string::npos;
    return std::any_of(points.begin(), points.end(), [picture](char32_t c) {
        auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
        return width == U_EA_WIDE || width == U_EA_FULLWIDTH ||
               u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) || (picture && isEmoji(c));
    });
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString source = toICU(utf8);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(utf8);
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    return U_FAILURE(status) ? std::string(utf8) : toUTF8(result);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

size_t canonicalHash(std::string_view utf8) { return std::hash<std::string>{}(nfc(utf8)); }

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString s = toICU(utf8);
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// A code point beyond ASCII that case folding, canonical decomposition and composition, and the
// dropping of marks all leave as it is, whatever stands beside it.
bool foldsAsItselfAsked(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) && !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED) &&
           u_charType(c) != U_NON_SPACING_MARK && nfd->isInert(c) && nfc->isInert(c);
}

bool foldsAsItself(UChar32 c) {
    // Asked for every character of every snippet's text: the basic plane is answered from a table.
    static const std::vector<bool> basicPlane = [] {
        std::vector<bool> table(0x10000);
        for (UChar32 k = 0x80; k < 0x10000; ++k) table[static_cast<size_t>(k)] = foldsAsItselfAsked(k);
        return table;
    }();
    return c < 0x10000 ? basicPlane[static_cast<size_t>(c)] : foldsAsItselfAsked(c);
}

// Whether every code point from U+4000 to U+9FFF, the common ideographs, folds as itself: a text of them
// is then passed over three bytes at a time without decoding.
bool commonIdeographsFoldAsThemselves() {
    static const bool all = [] {
        for (UChar32 c = 0x4000; c <= 0x9FFF; ++c)
            if (!foldsAsItself(c)) return false;
        return true;
    }();
    return all;
}

}  // namespace

bool foldsAsASCIILowercased(std::string_view utf8) {
    const uint8_t* bytes = bytesOf(utf8);
    auto size = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < size;) {
        // Plain ASCII is passed over eight bytes at a time.
        if (size - i >= 8) {
            uint64_t eight;
            std::memcpy(&eight, bytes + i, 8);
            if ((eight & 0x8080808080808080) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        if (bytes[i] >= 0xE4 && bytes[i] <= 0xE9 && size - i >= 3 && U8_IS_TRAIL(bytes[i + 1]) &&
            U8_IS_TRAIL(bytes[i + 2]) && commonIdeographsFoldAsThemselves()) {
            i += 3;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, size, c);
        if (c < 0 || !foldsAsItself(c)) return false;
    }
    return true;
}

std::string caseAndDiacriticFolded(std::string_view utf8) {
    if (foldsAsASCIILowercased(utf8)) return asciiLowercased(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lowercased(utf8);
    icu::UnicodeString text = toICU(utf8);
    text.foldCase();
    icu::UnicodeString decomposed = nfd->normalize(text, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_FAILURE(status) ? lowercased(utf8) : toUTF8(composed);
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString s = toICU(utf8);
    s.toUpper(icu::Locale::getRoot());
    return toUTF8(s);
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // A collator is costly to make and not safe to share unguarded; one per process behind a lock.
    static std::mutex mutex;
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale's collation puts every capital before every small letter; no browser sorts so.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    if (!collator) return a.compare(b);
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(result);
}

}  // namespace velloran::Unicode
