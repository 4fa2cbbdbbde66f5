#include <gtest/gtest.h>

#include "EditorLogic/InsertionPlan.h"

using namespace velloran;

namespace {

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
    const std::vector<Case> cases = {
        {CaretPosition{}, {3, 2}, UTF16Range{3, 2}},
        {EndPosition{}, {3, 2}, UTF16Range{10, 0}},
        {CaretPosition{}, {10, 0}, UTF16Range{10, 0}},
        {CaretPosition{}, {8, 5}, std::nullopt},
        {EndPosition{}, {8, 5}, std::nullopt},
        {CaretPosition{}, {-1, 0}, std::nullopt},
        {CaretPosition{}, {3, -1}, std::nullopt},
        {CaretPosition{}, {11, 0}, std::nullopt},
        {CaretPosition{}, {2, INT64_MAX}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InsertionPlan::range(c.position, c.selection, 10, {}), c.expected)
            << describePosition(c.position) << " selection " << c.selection.location << "," << c.selection.length;
    }
}

TEST(InsertionPlan, FindsTheOneNamedSectionAndItsEnd) {
    const std::vector<EditorHeading> outline = {
        {"Intro", 1, {0, 6}},
        {"Plan", 2, {20, 5}},
        {"Sub", 3, {40, 4}},
        {"Next", 2, {60, 5}},
    };
    auto twice = outline;
    twice.push_back({"Plan", 2, {80, 5}});
    const std::vector<EditorHeading> beyondTheBody = {{"Late", 1, {120, 5}}};
    struct Case {
        InsertPosition position;
        const std::vector<EditorHeading>& headings;
        std::optional<UTF16Range> expected;
    };
    const std::vector<Case> cases = {
        {AfterSectionPosition{"## Plan"}, outline, UTF16Range{60, 0}},
        {ReplaceSectionPosition{"Plan"}, outline, UTF16Range{20, 40}},
        {AfterSectionPosition{"Next"}, outline, UTF16Range{100, 0}},
        {AfterSectionPosition{"### Plan"}, outline, std::nullopt},
        {AfterSectionPosition{"  ##   Plan  "}, outline, UTF16Range{60, 0}},
        {AfterSectionPosition{"\n\tPlan \n"}, outline, UTF16Range{60, 0}},
        {AfterSectionPosition{"Sub"}, outline, UTF16Range{60, 0}},
        {ReplaceSectionPosition{"# Intro"}, outline, UTF16Range{0, 100}},
        {AfterSectionPosition{"#Plan"}, outline, std::nullopt},
        {AfterSectionPosition{"plan"}, outline, std::nullopt},
        {AfterSectionPosition{"Missing"}, outline, std::nullopt},
        {AfterSectionPosition{"Plan"}, twice, std::nullopt},
        {ReplaceSectionPosition{"## Plan"}, twice, std::nullopt},
        {AfterSectionPosition{"Late"}, beyondTheBody, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertionPlan::range(c.position, {0, 0}, 100, c.headings), c.expected)
            << describePosition(c.position);
}
