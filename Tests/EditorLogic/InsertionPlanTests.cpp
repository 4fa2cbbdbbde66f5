/*
 * Checks which UTF-16 range InsertionPlan::range picks for a position, given the selection, the
 * body length and the outline of headings. The caret and the end are tried in a body of 10 units,
 * named sections in one of 100. A result of nullopt means the position has no valid place.
 */
#include <gtest/gtest.h>

#include "EditorLogic/InsertionPlan.h"

using namespace velloran;

namespace {

// Used in failure messages; a position that is neither a section nor the caret prints as "end".
std::string describePosition(const InsertPosition& position) {
    if (auto p = std::get_if<AfterSectionPosition>(&position)) return "after ⟨" + p->heading + "⟩";
    if (auto p = std::get_if<ReplaceSectionPosition>(&position)) return "replace ⟨" + p->heading + "⟩";
    return std::holds_alternative<CaretPosition>(position) ? "caret" : "end";
}

}  // namespace

TEST(InsertionPlan, PlacesTheCaretAndTheEndWithinTheBody) {
    struct Case {
        InsertPosition position;
        UTF16Range selection;
        std::optional<UTF16Range> expected;
    };
    // The selection must fit the body even for EndPosition, which otherwise ignores it: {8, 5}
    // would end at 13, past 10, so both positions give nullopt. An empty selection at 10 still
    // fits. Location 2 plus length INT64_MAX does not fit in an int64_t, so that case must be
    // refused without wrapping.
    const std::vector<Case> cases = {
        {CaretPosition{}, {3_u16, 2_u16}, UTF16Range{3_u16, 2_u16}},
        {EndPosition{}, {3_u16, 2_u16}, UTF16Range{10_u16, 0_u16}},
        {CaretPosition{}, {10_u16, 0_u16}, UTF16Range{10_u16, 0_u16}},
        {CaretPosition{}, {8_u16, 5_u16}, std::nullopt},
        {EndPosition{}, {8_u16, 5_u16}, std::nullopt},
        {CaretPosition{}, {UTF16Offset(-1), 0_u16}, std::nullopt},
        {CaretPosition{}, {3_u16, UTF16Offset(-1)}, std::nullopt},
        {CaretPosition{}, {11_u16, 0_u16}, std::nullopt},
        {CaretPosition{}, {2_u16, UTF16Offset(INT64_MAX)}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InsertionPlan::range(c.position, c.selection, 10_u16, {}), c.expected)
            << describePosition(c.position) << " selection " << c.selection.location.value() << "," << c.selection.length.value();
    }
}

TEST(InsertionPlan, FindsTheOneNamedSectionAndItsEnd) {
    const std::vector<EditorHeading> outline = {
        {"Intro", 1, {0_u16, 6_u16}},
        {"Plan", 2, {20_u16, 5_u16}},
        {"Sub", 3, {40_u16, 4_u16}},
        {"Next", 2, {60_u16, 5_u16}},
    };
    auto twice = outline;
    twice.push_back({"Plan", 2, {80_u16, 5_u16}});
    const std::vector<EditorHeading> beyondTheBody = {{"Late", 1, {120_u16, 5_u16}}};
    struct Case {
        InsertPosition position;
        // A reference, so the vector it names has to outlive the cases; a temporary list here
        // would dangle.
        const std::vector<EditorHeading>& headings;
        std::optional<UTF16Range> expected;
    };
    // A section runs to the next heading of the same or a higher rank, or to the end of the body.
    // "Plan" starts at 20, skips the deeper "Sub" at 40 and stops at "Next", so replacing it
    // covers {20, 40}. Leading # marks followed by a space must agree with the level, and a name
    // found twice is ambiguous and gives nullopt.
    const std::vector<Case> cases = {
        {AfterSectionPosition{"## Plan"}, outline, UTF16Range{60_u16, 0_u16}},
        {ReplaceSectionPosition{"Plan"}, outline, UTF16Range{20_u16, 40_u16}},
        {AfterSectionPosition{"Next"}, outline, UTF16Range{100_u16, 0_u16}},
        {AfterSectionPosition{"### Plan"}, outline, std::nullopt},
        {AfterSectionPosition{"  ##   Plan  "}, outline, UTF16Range{60_u16, 0_u16}},
        {AfterSectionPosition{"\n\tPlan \n"}, outline, UTF16Range{60_u16, 0_u16}},
        {AfterSectionPosition{"Sub"}, outline, UTF16Range{60_u16, 0_u16}},
        {ReplaceSectionPosition{"# Intro"}, outline, UTF16Range{0_u16, 100_u16}},
        {AfterSectionPosition{"#Plan"}, outline, std::nullopt},
        {AfterSectionPosition{"plan"}, outline, std::nullopt},
        {AfterSectionPosition{"Missing"}, outline, std::nullopt},
        {AfterSectionPosition{"Plan"}, twice, std::nullopt},
        {ReplaceSectionPosition{"## Plan"}, twice, std::nullopt},
        {AfterSectionPosition{"Late"}, beyondTheBody, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertionPlan::range(c.position, {0_u16, 0_u16}, 100_u16, c.headings), c.expected)
            << describePosition(c.position);
}
