#include <gtest/gtest.h>

#include "EditorLogic/ParagraphStyleName.h"

using namespace velloran;

TEST(ParagraphStyleName, TakesTheFirstPartAndKnowsTheHeadingStyles) {
    struct Case {
        std::string name;
        std::string normalized;
        bool heading;
    };
    const std::vector<Case> cases = {
        {"标题，加粗", "标题", true},
        {" Heading , x", "Heading", true},
        {"小标题", "小标题", true},
        {"Subheading, Bold", "Subheading", true},
        {"\t副标题\n", "副标题", true},
        {"Title,x，y", "Title", true},
        {"heading", "heading", false},
        {"正文", "正文", false},
        {"，标题", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParagraphStyleName::normalized(c.name), c.normalized) << "⟨" << c.name << "⟩";
        EXPECT_EQ(ParagraphStyleName::isHeading(c.name), c.heading) << "⟨" << c.name << "⟩";
    }
}
