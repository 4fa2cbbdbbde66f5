/*
 * Checks how the change between two texts is located with the help of the caret, how positions are
 * carried across it, and how it is widened to whole lines. A change is a pair of ranges, one in
 * the text as it was placed and one in the text now.
 */
#include "EditorLogic/TypedChange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran {
namespace {

UTF16Range range(int64_t location, int64_t length) { return {UTF16Offset(location), UTF16Offset(length)}; }

TEST(TypedChange, TheStretchTheKeysChangedStartsAtTheCaretWhereTheTextsLeaveItOpen) {
    struct Case {
        const char* name;
        std::u16string placed, now;
        int64_t caret;
        UTF16Range changedPlaced, changedNow;
    };
    // When a line feed is typed next to another, either of the two could be the new one; the caret
    // at 1 picks the first, so the insertion is at 1. The caret does not overrule the texts: with
    // X typed at 1 and the caret at 5, the change is still at 1.
    const std::vector<Case> cases{
        {"letters at the caret", u"H\n\nN", u"H\nabc\nN", 2, range(2, 0), range(2, 3)},
        {"a Return repeating the line feed after the caret", u"a\nb", u"a\n\nb", 1, range(1, 0), range(1, 1)},
        {"a Backspace at a line's start", u"ab\ncd", u"abcd", 3, range(2, 1), range(2, 0)},
        {"a key typed above the caret", u"ab\ncd", u"aXb\ncd", 5, range(1, 0), range(1, 1)},
        {"keys typed and some taken back", u"xyz", u"xQz", 3, range(1, 1), range(1, 1)},
        {"nothing typed", u"abc", u"abc", 1, range(1, 0), range(1, 0)},
        {"a caret past the text", u"ab", u"abc", 9, range(2, 0), range(2, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto change = TypedChange::between(c.placed, c.now, UTF16Offset(c.caret));
        EXPECT_EQ(change.placed, c.changedPlaced);
        EXPECT_EQ(change.now, c.changedNow);
    }
}

TEST(TypedChange, PositionsAfterTheChangeMoveAndThoseWithinItAreNone) {
    auto change = TypedChange::between(u"H\n\nN\n", u"H\nabc\nN\n", 2_u16);
    // Three units go in at 2, so positions before 2 stay and those from 2 on move by 3: 2 to 5 and
    // 3 to 6.
    EXPECT_EQ(change.moved(0_u16), 0_u16);
    EXPECT_EQ(change.moved(2_u16), 5_u16) << "the empty line the keys went into";
    EXPECT_EQ(change.moved(3_u16), 6_u16);
    auto removed = TypedChange::between(u"ab\ncd", u"abcd", 3_u16);
    // Unit 2 is the removed line feed, so a position at it has nowhere to go; 3, just after it,
    // moves back by 1.
    EXPECT_EQ(removed.moved(2_u16), std::nullopt);
    EXPECT_EQ(removed.moved(3_u16), 2_u16);
}

TEST(TypedChange, WholeLinesTakeTheLinesTheChangeTouches) {
    const std::u16string placed = u"H\n\nN\nM";
    // A whole line includes its break: the empty line at 2 is one unit long and becomes the four
    // units of abc and its break. Position 3 then moves by 4 - 1 = 3.
    auto onEmptyLine = TypedChange::between(placed, u"H\nabc\nN\nM", 2_u16).wholeLines(placed, u"H\nabc\nN\nM");
    EXPECT_EQ(onEmptyLine.placed, range(2, 1));
    EXPECT_EQ(onEmptyLine.now, range(2, 4));
    EXPECT_EQ(onEmptyLine.moved(3_u16), 6_u16);
    auto returnAtLineEnd = TypedChange::between(placed, u"H\n\n\nN\nM", 1_u16).wholeLines(placed, u"H\n\n\nN\nM");
    EXPECT_EQ(returnAtLineEnd.placed, range(0, 2));
    EXPECT_EQ(returnAtLineEnd.now, range(0, 3));
    // The last line has no break to include, so its range ends with the text: M is 1 unit and Mx
    // is 2.
    auto inTheLastLine = TypedChange::between(placed, u"H\n\nN\nMx", 6_u16).wholeLines(placed, u"H\n\nN\nMx");
    EXPECT_EQ(inTheLastLine.placed, range(5, 1));
    EXPECT_EQ(inTheLastLine.now, range(5, 2));
    // Removing the break at 4 touches the lines on both sides of it, so N, break and M, three
    // units from 3, become the two units NM.
    auto joiningTwoLines = TypedChange::between(placed, u"H\n\nNM", 5_u16).wholeLines(placed, u"H\n\nNM");
    EXPECT_EQ(joiningTwoLines.placed, range(3, 3));
    EXPECT_EQ(joiningTwoLines.now, range(3, 2));
}

}  // namespace
}  // namespace velloran
