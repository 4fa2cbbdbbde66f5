/*
 * Checks the helpers that compare pasted text with what is read back: how long to wait, which part
 * arrived, which trailing spaces were lost and whether a format is already in place. Lengths and
 * counts go by characters as a reader sees them.
 */
#include "EditorLogic/PasteReadBack.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

TEST(PasteReadBack, DeadlineGrowsWithTheInsertedLengthUpToFiveSeconds) {
    // One second plus a millisecond per unit of length, capped at five: 2500 gives 3.5, while 4000
    // already reaches the cap.
    for (auto [length, seconds] : std::vector<std::pair<int64_t, double>>{{0, 1}, {500, 1.5}, {2500, 3.5}, {4000, 5}, {9000, 5}})
        EXPECT_DOUBLE_EQ(PasteReadBack::deadline(length).count(), seconds) << length;
}

TEST(PasteReadBack, TextHelpersCountCharactersNotUnits) {
    EXPECT_EQ(PasteReadBack::trimSpaces("ab \t  "), "ab \t");
    EXPECT_EQ(PasteReadBack::trimSpaces("   "), "");
    // CRLF is a single character, so only the last line break counts. In the next line a composed
    // and a decomposed é are equal, hence 2.
    EXPECT_EQ(PasteReadBack::count("a\r\nb\n", "\n"), 1);
    EXPECT_EQ(PasteReadBack::count("e\u0301 \u00e9", "\u00e9"), 2);
    EXPECT_EQ(PasteReadBack::nonBlank("a b\u3000c\t\nd\u2029"), "abcd");
}

TEST(PasteReadBack, ArrivedPartIsWhatStandsBetweenTheSurroundings) {
    PasteReadBack::Surroundings around{"前文", "后文"};
    // The surroundings must match at both ends; equal surroundings with nothing between them give
    // an empty string, not nullopt.
    EXPECT_EQ(PasteReadBack::arrivedPart("前文新内容后文", around), "新内容");
    EXPECT_EQ(PasteReadBack::arrivedPart("前文后文", around), "");
    EXPECT_EQ(PasteReadBack::arrivedPart("前后文", around), std::nullopt);  // shorter than both
    EXPECT_EQ(PasteReadBack::arrivedPart("别的新内容后文", around), std::nullopt);
    EXPECT_EQ(PasteReadBack::arrivedPart("前文新内容后来", around), std::nullopt);
}

TEST(PasteReadBack, OnlyDroppedTrailingSpacesAreRepaired) {
    struct Case {
        std::string inserted, arrived;
        std::optional<int64_t> missing;
    };
    // A count is given only if the texts differ in nothing but spaces at the end: two inserted and
    // one arrived leaves one missing.
    for (const auto& [inserted, arrived, missing] : std::vector<Case>{
             {"abcd  ", "abcd", 2},
             {"abcd  ", "abcd ", 1},
             {"abcd  ", "abcd  ", std::nullopt},  // arrived whole
             {"abcd", "abc", std::nullopt},       // nothing to put back without a trailing space
             {"ab cd ", "abcd", std::nullopt},    // a space inside went missing
             {"ab\t ", "ab", std::nullopt},       // a tab is no space
         })
        EXPECT_EQ(PasteReadBack::missingSpaces(inserted, arrived), missing) << inserted << "|" << arrived;
}

TEST(PasteReadBack, LabDetailComparesInsertedAndArrived) {
    // Each pair is inserted/arrived; the final flag compares the texts without their blanks, so
    // "ab" against "a" is false.
    EXPECT_EQ(PasteReadBack::labDetail("abcd  ", "abcd"),
              "（插入长度 6/4，空格 2/0，Tab 0/0，换行 0/0，非空白一致=true）");
    EXPECT_EQ(PasteReadBack::labDetail("a\tb\n", "a"), "（插入长度 4/1，空格 0/0，Tab 1/0，换行 1/0，非空白一致=false）");
}

TEST(PasteReadBack, FormatsAlreadyAppliedAreToldByStyleNameOrQuoteLevel) {
    struct Case {
        std::string command;
        std::optional<std::string> style;
        int64_t quoteLevel;
        bool applied;
    };
    // A quote goes by its level alone, whatever the style name, and a missing style name counts as
    // not applied.
    for (const auto& [command, style, quoteLevel, applied] : std::vector<Case>{
             {"heading", "小标题", 0, true},
             {"heading", "Heading", 0, true},
             {"heading", "标题", 0, false},
             {"mono", "等宽样式", 0, true},
             {"body", std::nullopt, 0, false},
             {"quote", "正文", 1, true},
             {"quote", "正文", 0, false},
             {"checklist", "正文", 0, false},  // a list cannot be told by its style name
         })
        EXPECT_EQ(PasteReadBack::alreadyApplied(command, style, quoteLevel), applied) << command;
    EXPECT_TRUE(PasteReadBack::selectsWholeRange("quote"));
    EXPECT_TRUE(PasteReadBack::selectsWholeRange("mono"));
    EXPECT_FALSE(PasteReadBack::selectsWholeRange("title"));
}

}  // namespace
}  // namespace velloran
