/*
 * Checks that AttributedText keeps its text and its attribute runs in step through construction,
 * edits and appends. Expected values are built with styled, which itself goes through append, and
 * compared as whole texts or by run lengths alone. Offsets and lengths are UTF-16 units
 * throughout, so an emoji takes two. Equality between texts built in different ways relies on
 * neighbouring runs with equal attributes being merged.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "AttributedTextPrinting.h"
#include "Platform/Text/AttributedText.h"

using namespace velloran;

namespace {

const TextAttributes plain{};
const TextAttributes bold{.bold = true};
const TextAttributes linked{.link = "https://example.com"};

// Appends piece by piece, so alike neighbours become one run and an empty piece adds none.
AttributedText styled(std::initializer_list<std::pair<std::string_view, TextAttributes>> pieces) {
    AttributedText out;
    for (const auto& [text, attributes] : pieces) out.append(text, attributes);
    return out;
}

// Run lengths in order, for cases where only the split matters and not the attributes.
std::vector<size_t> lengths(const AttributedText& text) {
    std::vector<size_t> out;
    for (const TextRun& run : text.runs()) out.push_back(run.length);
    return out;
}

}  // namespace

TEST(AttributedText, CountsInUTF16AndKeepsRunsInOneForm) {
    // "周" is one unit, the emoji two, so the runs count 2 + 3.
    AttributedText text = styled({{"周报", bold}, {"👍", bold}, {"ab", plain}, {"", linked}});
    EXPECT_EQ(text.text(), "周报👍ab");
    EXPECT_EQ(text.length(), 6u);
    // The two bold pieces join: 2 units of "周报" and 2 of the emoji give 4, then "ab" gives 2. The
    // empty linked piece leaves no trace.
    EXPECT_EQ(lengths(text), (std::vector<size_t>{4, 2}));
    // Unit 3 is the second half of the emoji, unit 4 the "a" after it.
    EXPECT_EQ(text.attributesAt(3), bold);
    EXPECT_EQ(text.attributesAt(4), plain);
    EXPECT_EQ(text.runRange(5), (UTF16Range{4_u16, 2_u16}));
    // 6 is the length, one past the last unit: reading there throws, while the edits below clamp
    // their ranges.
    EXPECT_THROW(text.attributesAt(6), std::out_of_range);
    EXPECT_EQ(AttributedText("bad \xFF byte").text(), "bad \uFFFD byte");
}

TEST(AttributedText, RunsGivenFromOutsideAreFittedToTheText) {
    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        std::vector<size_t> expected;
    };
    // Expected lengths add up to the 5 units of "abcde" in each case. In the long one, 4 bold
    // units leave room for 1 of the 9 linked.
    const std::vector<Case> cases = {
        {"exact", {{2, bold}, {3, plain}}, {2, 3}},
        {"short: the rest is plain", {{2, bold}}, {2, 3}},
        {"long: cut at the end", {{4, bold}, {9, linked}}, {4, 1}},
        {"empty and alike runs merge", {{1, bold}, {0, linked}, {1, bold}, {3, plain}}, {2, 3}},
        {"none", {}, {5}},
    };
    for (const auto& c : cases) EXPECT_EQ(lengths(AttributedText("abcde", c.runs)), c.expected) << c.name;
}

TEST(AttributedText, EditsRangesClampedToTheTextAndToWholeCharacters) {
    const AttributedText base = styled({{"ab", plain}, {"👍", linked}, {"cd", plain}});  // units: a b (D83D DC4D) c d
    struct Case {
        const char* name;
        UTF16Range range;
        AttributedText substring;
        AttributedText madeBold;
    };
    // Clamping keeps the range's end, not its length: start -3 with length 4 ends at 1, so only
    // "a" is covered. Units 2 and 3 are the emoji; a range of 3 to 5 shrinks to 4 to 5, "c", and
    // one of 1 to 3 shrinks to 1 to 2, "b".
    const std::vector<Case> cases = {
        {"inside one run", {0_u16, 1_u16}, styled({{"a", plain}}), styled({{"a", bold}, {"b", plain}, {"👍", linked}, {"cd", plain}})},
        {"across runs", {1_u16, 4_u16}, styled({{"b", plain}, {"👍", linked}, {"c", plain}}),
         styled({{"a", plain}, {"b👍c", bold}, {"d", plain}})},
        {"past the end", {5_u16, 10_u16}, styled({{"d", plain}}), styled({{"ab", plain}, {"👍", linked}, {"c", plain}, {"d", bold}})},
        {"negative start", {UTF16Offset(-3), 4_u16}, styled({{"a", plain}}), styled({{"a", bold}, {"b", plain}, {"👍", linked}, {"cd", plain}})},
        {"start inside a pair moves past it", {3_u16, 2_u16}, styled({{"c", plain}}),
         styled({{"ab", plain}, {"👍", linked}, {"c", bold}, {"d", plain}})},
        {"end inside a pair moves before it", {1_u16, 2_u16}, styled({{"b", plain}}),
         styled({{"a", plain}, {"b", bold}, {"👍", linked}, {"cd", plain}})},
        {"empty", {2_u16, 0_u16}, AttributedText(), base},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.substring(c.range), c.substring) << c.name;
        AttributedText changed = base;
        // Replaces the attributes outright, so the emoji loses its link when the range covers it
        // and joins the bold run around it.
        changed.setAttributes(c.range, bold);
        EXPECT_EQ(changed, c.madeBold) << c.name;
    }
}

TEST(AttributedText, UpdatesKeepWhatTheChangeLeavesAlone) {
    TextAttributes helvetica{.fontName = "Helvetica", .fontSize = 13};
    TextAttributes menlo{.fontName = "Menlo-Regular", .fontSize = 13};
    AttributedText text = styled({{"ab", helvetica}, {"cd", menlo}});
    // The range covers "b" and "c", which lie in different runs. The function changes each part's
    // own attributes, so both keep their fonts, which setAttributes would overwrite.
    text.updateAttributes({1_u16, 2_u16}, [](TextAttributes& each) { each.underline = true; });
    TextAttributes underlinedHelvetica = helvetica, underlinedMenlo = menlo;
    underlinedHelvetica.underline = underlinedMenlo.underline = true;
    EXPECT_EQ(text, styled({{"a", helvetica}, {"b", underlinedHelvetica}, {"c", underlinedMenlo}, {"d", menlo}}));
}

TEST(AttributedText, ReplacesAndAppendsWithTheirOwnRuns) {
    AttributedText text = styled({{"hello ", plain}, {"world", bold}});
    text.replace({6_u16, 5_u16}, styled({{"周报", linked}}));
    EXPECT_EQ(text, styled({{"hello ", plain}, {"周报", linked}}));
    // An empty range inserts. The new plain text merges with the plain "hello " behind it.
    text.replace({0_u16, 0_u16}, AttributedText("> ", plain));
    EXPECT_EQ(text, styled({{"> hello ", plain}, {"周报", linked}}));
    // Length 99 is cut at the end of the text, and an empty replacement deletes what the range
    // covers.
    text.replace({2_u16, 99_u16}, AttributedText());
    EXPECT_EQ(text, AttributedText("> ", plain));
    text.append(styled({{"x", bold}, {"y", plain}}));
    EXPECT_EQ(text, styled({{"> ", plain}, {"x", bold}, {"y", plain}}));
}
