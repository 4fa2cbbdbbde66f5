/*
 * Checks how skill prompts are filled in: placeholder substitution, local time stamps, and the
 * block of title, date and trimmed body that represents a note. Time zones are set through TZ for
 * the length of a scope, so results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include "LLMKit/SkillTemplate.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;

TEST(SkillTemplate, RendersPlaceholders) {
    // "x y", "b-c" and the empty name have values here, so the test would notice if the renderer
    // began to accept such names.
    const std::map<std::string, std::string> values = {
        {"note.title", "标题"}, {"a_1", "A"}, {"date", "{{note.title}}"}, {"x y", "no"}, {"b-c", "no"}, {"", "no"}};
    const std::pair<const char*, const char*> cases[] = {
        {"没有占位符 {x} }}{{", "没有占位符 {x} }}{{"},
        {"《{{note.title}}》{{note.title}}", "《标题》标题"},
        {"{{a_1}}{{missing}}{{A_1}}", "A{{missing}}{{A_1}}"},
        {"{{x y}} {{b-c}} {{}} { {a_1} }", "{{x y}} {{b-c}} {{}} { {a_1} }"},
        {"{{{a_1}}}", "{A}"},
        {"{{date}}", "{{note.title}}"},  // values are not rendered again
        {"😀{{a_1}}😀", "😀A😀"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SkillTemplate::render(text, values), expected) << text;
    EXPECT_EQ(SkillTemplate::render("{{a_1}}", {}), "{{a_1}}");
}

TEST(SkillTemplate, StampsInTheCurrentTimeZone) {
    Date morning = Date::fromUnix(1704157500);  // 2024-01-02 01:05 UTC
    {
        ScopedEnv zone("TZ", "UTC0");
        EXPECT_EQ(SkillTemplate::stamp(morning, false), "2024-01-02 01:05");
        EXPECT_EQ(SkillTemplate::stamp(morning, true), "2024-01-02");
        EXPECT_EQ(SkillTemplate::stamp(Date::fromUnix(1704236400), false), "2024-01-02 23:00");
    }
    ScopedEnv zone("TZ", "EST5");  // five hours behind, no tz database needed
    EXPECT_EQ(SkillTemplate::stamp(morning, false), "2024-01-01 20:05");
}

TEST(SkillTemplate, NoteBlockTrimsTheMarkdown) {
    // POSIX offsets count westwards, so "CST-8" is eight hours ahead of UTC and 01:05 becomes
    // 09:05.
    ScopedEnv zone("TZ", "CST-8");
    EXPECT_EQ(SkillTemplate::noteBlock(" 标题 ", Date::fromUnix(1704157500), "\n\n 正文\n\n第二段 \n\n"),
              " 标题 \n2024-01-02 09:05\n正文\n\n第二段");
}
