/*
 * Checks that a style name is cut at its first ASCII or full-width comma, trimmed, and then looked
 * up as a heading level. The lookup is exact, so "heading" has no level, and "，标题" has an empty
 * first part and none either.
 */
#include <gtest/gtest.h>

#include <optional>

#include "EditorLogic/ParagraphStyleName.h"

using namespace velloran;

TEST(ParagraphStyleName, TakesTheFirstPartAndKnowsTheHeadingStylesAndTheirLevels) {
    struct Case {
        std::string name;
        std::string normalized;
        std::optional<int> level;
    };
    const std::vector<Case> cases = {
        {"标题，加粗", "标题", 1},
        {" Heading , x", "Heading", 2},
        {"小标题", "小标题", 2},
        {"Subheading, Bold", "Subheading", 3},
        {"\t副标题\n", "副标题", 3},
        {"Title,x，y", "Title", 1},
        {"heading", "heading", std::nullopt},
        {"正文", "正文", std::nullopt},
        {"，标题", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParagraphStyleName::normalized(c.name), c.normalized) << "⟨" << c.name << "⟩";
        EXPECT_EQ(ParagraphStyleName::headingLevel(c.name), c.level) << "⟨" << c.name << "⟩";
        // Ties the two answers together: a name is a heading exactly when it has a level.
        EXPECT_EQ(ParagraphStyleName::isHeading(c.name), c.level.has_value()) << "⟨" << c.name << "⟩";
    }
}
