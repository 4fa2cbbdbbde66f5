#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/UTF8Scan.h"
#include "Platform/Unicode.h"

namespace Unicode = velloran::Unicode;

TEST(Unicode, CountsAndSlicesUTF16Units) {
    std::string text = "a中😀b";  // 1 + 1 + 2 + 1 units
    EXPECT_EQ(Unicode::utf16Length(text), 5u);
    EXPECT_EQ(Unicode::utf16Slice(text, 1, 3), "中😀");
    EXPECT_EQ(Unicode::utf16Slice(text, 3, 100), "b");  // starts inside the pair: the broken half is dropped
    EXPECT_EQ(Unicode::utf16Slice(text, 0, 3), "a中");  // ends inside the pair
    EXPECT_EQ(Unicode::utf16Slice(text, 9, 1), "");
    EXPECT_EQ(Unicode::fromUTF16(Unicode::toUTF16(text)), text);
}

TEST(Unicode, SpaceClasses) {
    EXPECT_TRUE(Unicode::isSpace(U' '));
    EXPECT_TRUE(Unicode::isSpace(U'\t'));
    EXPECT_TRUE(Unicode::isSpace(U'\u3000'));
    EXPECT_FALSE(Unicode::isSpace(U'\n'));
    EXPECT_TRUE(Unicode::isSpaceOrLine(U'\n'));
    EXPECT_TRUE(Unicode::isSpaceOrLine(U'\u2028'));
    EXPECT_TRUE(Unicode::isSpaceOrLine(U'\u0085'));
    EXPECT_FALSE(Unicode::isSpaceOrLine(U'\t'));
    EXPECT_EQ(Unicode::trimSpace("\t 标题\u3000\n"), "标题\u3000\n");
    EXPECT_EQ(Unicode::trimSpaceAndLines("\n 标题\u2029 "), "标题");
    EXPECT_EQ(Unicode::trimWhiteSpace("\t\n\u00a0标题\u2029\u0085\t"), "标题");
    EXPECT_EQ(Unicode::trimWhiteSpace(" \t\n"), "");
    // Ill-formed bytes come out as U+FFFD.
    EXPECT_EQ(Unicode::trimSpaceAndLines(" \xff标题\xe4\xb8 "), "\uFFFD标题\uFFFD");
    EXPECT_FALSE(Unicode::isWhiteSpace(U'\u200b'));

    // The classes agree with the character database everywhere, also past U+3000, where they answer
    // without looking.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        auto type = u_charType(static_cast<UChar32>(c));
        bool zs = type == U_SPACE_SEPARATOR;
        ASSERT_EQ(Unicode::isSpace(c), zs) << static_cast<uint32_t>(c);
        ASSERT_EQ(Unicode::isSpaceOrLine(c), zs || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || c == 0x85)
            << static_cast<uint32_t>(c);
    }
}

TEST(Unicode, GraphemesAndTheirFirstCodePoint) {
    auto parts = Unicode::graphemes("e\u0301👨‍👩‍👧1 ");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "e\u0301");
    EXPECT_TRUE(Unicode::isLetterCharacter(parts[0]));
    EXPECT_FALSE(Unicode::isLetterCharacter(parts[1]));
    EXPECT_TRUE(Unicode::isNumberCharacter(parts[2]));
    EXPECT_TRUE(Unicode::isNumberCharacter("三"));
    EXPECT_TRUE(Unicode::isWhitespaceCharacter(parts[3]));
    EXPECT_TRUE(Unicode::isLetterCharacter("中"));
}

TEST(Unicode, StepsThroughUTF16TextByCharacter) {
    std::u16string text = u"e\u0301\U0001F44D中";  // a combining mark, a surrogate pair, a wide character
    std::vector<size_t> forward{0};
    while (forward.back() < text.size()) forward.push_back(Unicode::nextCharacterBoundary(text, forward.back()));
    EXPECT_EQ(forward, (std::vector<size_t>{0, 2, 4, 5}));
    EXPECT_EQ(Unicode::previousCharacterBoundary(text, 5), 4u);
    EXPECT_EQ(Unicode::previousCharacterBoundary(text, 4), 2u);
    EXPECT_EQ(Unicode::previousCharacterBoundary(text, 0), 0u);
    EXPECT_EQ(Unicode::nextCharacterBoundary(text, 9), 5u);
}

TEST(Unicode, CountsAndCutsCharacters) {
    std::string text = "e\u0301👨‍👩‍👧中#\uFE0F\u20E3";
    EXPECT_EQ(Unicode::characterCount(text), 4u);
    EXPECT_EQ(Unicode::characterCount(""), 0u);
    EXPECT_EQ(Unicode::firstCharacters(text, 2), "e\u0301👨‍👩‍👧");
    EXPECT_EQ(Unicode::firstCharacters(text, 9), text);
    EXPECT_EQ(Unicode::firstCharacters(text, 0), "");
}

TEST(Unicode, EmojiProperties) {
    EXPECT_TRUE(Unicode::isEmoji(U'\u00A9'));
    EXPECT_TRUE(Unicode::isEmoji(U'#'));
    EXPECT_FALSE(Unicode::isEmoji(U'a'));
    EXPECT_FALSE(Unicode::isEmoji(U'中'));
    for (std::u16string_view emoji : {u"\U0001F600", u"\u00A9\uFE0F", u"#\uFE0F\u20E3", u"\U0001F1E8\U0001F1F3",
                                      u"\U0001F44D\U0001F3FD", u"\U0001F468\u200D\U0001F469\u200D\U0001F467"})
        EXPECT_TRUE(Unicode::isRecommendedEmoji(emoji));
    // Text presentation, an unknown flag, two emoji, a broken sequence.
    for (std::u16string_view other :
         {u"\u00A9", u"\U0001F1E6\U0001F1E6", u"\U0001F600\U0001F600", u"\U0001F468\u200D", u""})
        EXPECT_FALSE(Unicode::isRecommendedEmoji(other));
}

TEST(Unicode, WideCharacters) {
    for (const char* wide : {"中", "，", "Ａ", "가", "😀", "👨‍👩‍👧", "❤️", "1️⃣", "🇨🇳"})
        EXPECT_TRUE(Unicode::isWideCharacter(wide)) << wide;
    for (const char* narrow : {"a", "e\u0301", "é", "—", "❤", "©", "1", "\t", "ｱ"})
        EXPECT_FALSE(Unicode::isWideCharacter(narrow)) << narrow;
}

TEST(Unicode, CharacterBoundariesAgreeWithGraphemes) {
    const std::vector<std::string> texts = {
        "plain ascii", "e\u0301#x\r\n", "中文 #标签", "\u0600 #a", "#\uFE0F\u20E3 k",
        "a\U0001F3FB\U0001F1E8\U0001F1F3!", "\u1100\u1161\u11A8z", "\U0001F469\u200D\U0001F4BB7",
        // Line ends and other controls, which break on either side but within CR LF, marks after them too.
        "a\nb\r\nc\rd\t\u0301e\x01\u200D\n\u0600\n", "\r\n\r\n\n\r", "\u0085x\u2028\u0301y\r",
    };
    auto graphemeEnds = [](const std::string& text) {
        std::vector<size_t> ends{0};
        for (const std::string& part : Unicode::graphemes(text)) ends.push_back(ends.back() + part.size());
        return ends;
    };
    // Two texts asked in turn share the thread's iterator; each must still get its own answers.
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& a = texts[i];
        const std::string& b = texts[(i + 1) % texts.size()];
        Unicode::CharacterBoundaries aCharacters(a), bCharacters(b);
        std::vector<size_t> aFound{0}, bFound{0};
        for (size_t offset = 1; offset <= std::max(a.size(), b.size()); ++offset) {
            if (offset <= a.size() && aCharacters.isBoundary(offset)) aFound.push_back(offset);
            if (offset <= b.size() && bCharacters.isBoundary(offset)) bFound.push_back(offset);
        }
        std::vector<size_t> expected = graphemeEnds(a);
        EXPECT_EQ(aFound, expected) << a;
        EXPECT_EQ(bFound, graphemeEnds(b)) << b;
        for (size_t k = 1; k + 1 < expected.size(); ++k) {
            EXPECT_EQ(aCharacters.following(expected[k]), expected[k + 1]) << a;
            EXPECT_EQ(aCharacters.preceding(expected[k]), expected[k - 1]) << a;
        }
    }
}

TEST(Unicode, CanonicalEquivalence) {
    EXPECT_TRUE(Unicode::canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_EQ(Unicode::canonicalHash("caf\u00e9"), Unicode::canonicalHash("cafe\u0301"));
    EXPECT_FALSE(Unicode::canonicallyEqual("Cafe", "cafe"));
    EXPECT_FALSE(Unicode::canonicallyEqual("\uFB01", "fi"));  // compatibility forms are not equal
}

TEST(Unicode, FoldsCaseAndDiacritics) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {{"Hello", "hello"}, {"Caf\u00c9", "cafe"}, {"cafe\u0301", "cafe"}, {"\u00c5ngstr\u00f6m", "angstrom"},
                 {"Stra\u00dfe", "strasse"}, {"\u4e2d\u6587", "\u4e2d\u6587"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(Unicode::caseAndDiacriticFolded(c.text), c.folded) << c.text;
    EXPECT_EQ(Unicode::asciiLowercased("Font-SIZE \u00c9 \u0130"), "font-size \u00c9 \u0130");
}

// The shortcut that folds by lower-casing ASCII agrees with the whole fold (case folding, marks
// dropped after decomposition, composition) for every code point of the basic plane that it takes,
// alone and between letters, and takes nothing that folding changes.
TEST(Unicode, FoldingByLowerCasingASCIIAgreesWithTheWholeFold) {
    auto wholeFold = [](const std::string& utf8) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
        text.foldCase();
        icu::UnicodeString decomposed = nfd->normalize(text, status), bare;
        for (int32_t i = 0; i < decomposed.length(); i += U16_LENGTH(decomposed.char32At(i)))
            if (u_charType(decomposed.char32At(i)) != U_NON_SPACING_MARK) bare.append(decomposed.char32At(i));
        std::string out;
        nfc->normalize(bare, status).toUTF8String(out);
        return out;
    };
    size_t taken = 0;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string alone;
        Unicode::appendCodePoint(alone, c);
        if (!Unicode::foldsAsASCIILowercased(alone)) continue;
        ++taken;
        std::string between = "A" + alone + "b";
        if (wholeFold(alone) != alone || wholeFold(between) != "a" + alone + "b") {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
            break;
        }
    }
    EXPECT_GT(taken, 40'000u);  // the Chinese characters among them
    EXPECT_TRUE(Unicode::foldsAsASCIILowercased("Hello \u4e2d\u6587 \U0001F44D\U0001F3FD\r\n"));
    for (const char* changed :
         {"\u00e9", "e\u0301", "\u00df", "\u212a", "\uff21", "\ud55c", "\uf900", "\U00010400", "\xff"})
        EXPECT_FALSE(Unicode::foldsAsASCIILowercased(changed)) << changed;
}

TEST(Unicode, ValidatesUTF8) {
    EXPECT_TRUE(Unicode::isValidUTF8(""));
    EXPECT_TRUE(Unicode::isValidUTF8("中文 😀"));
    for (const char* bad : {"\xff", "a\xe4\xb8", "\xc0\xaf", "\xed\xa0\x80"})  // stray, cut, overlong, surrogate
        EXPECT_FALSE(Unicode::isValidUTF8(bad)) << bad;

    // Every sequence of up to three bytes, and four-byte ones around each boundary, agree with ICU,
    // also behind ASCII that the fast path passes over and at the end of the text.
    auto icuValid = [](std::string_view text) {
        int32_t i = 0, n = static_cast<int32_t>(text.size());
        while (i < n) {
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
            if (c < 0) return false;
        }
        return true;
    };
    // The vector path works in blocks of thirty-two bytes, two halves of sixteen: sequences are also put
    // across the middle and the edge of a block, after ASCII and after CJK text. The portable path must agree.
    auto check = [&](std::string sequence) {
        for (const std::string& text : {sequence, "ascii tail" + sequence, sequence + "ascii tail",
                                        "fourteen bytes" + sequence + "ascii tail", "中文中文中" + sequence,
                                        "中文中文中" + sequence + "then sixteen ascii bytes",
                                        "thirty bytes of ascii text, ok" + sequence + "ascii tail",
                                        "中文中文中文中文中文" + sequence + "then thirty-two ascii bytes after"}) {
            bool expected = icuValid(text);
            ASSERT_EQ(Unicode::isValidUTF8(text), expected) << testing::PrintToString(text);
            ASSERT_EQ(velloran::UTF8Scan::isValid(text), expected) << testing::PrintToString(text);
        }
    };
    for (int a = 0x80; a < 0x100; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 0x100; ++b) {
            check({static_cast<char>(a), static_cast<char>(b)});
            for (int c : {0x00, 0x7F, 0x80, 0xBF, 0xC0})
                check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    for (int a : {0xF0, 0xF1, 0xF3, 0xF4, 0xF5})
        for (int b : {0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0})
            for (int d : {0x7F, 0x80, 0xBF, 0xC0})
                check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80), static_cast<char>(d)});
}
