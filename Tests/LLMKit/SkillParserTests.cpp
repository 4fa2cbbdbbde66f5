/*
 * Feeds Markdown skill documents to the parser and compares the whole resulting Skill, then checks
 * the messages about front matter that had no effect. Parsing itself does not complain: a bad line
 * leaves the previous value or the default in place, and unusedFrontMatter reports it separately
 * from the same text. A last test covers the heading that a skill writes its result under.
 */
#include <gtest/gtest.h>

#include "LLMKit/SkillParser.h"

using namespace velloran;

namespace {

// The default member values are what the parser yields for keys that are absent, so a case spells
// out just the fields its document changes.
struct Case {
    const char* what;
    std::string markdown;
    std::string instructions;
    std::string description = "";
    std::string model = "default";
    std::string output = "markdown";
    std::string presentation = "automatic";
};

}  // namespace

TEST(SkillParser, ParsesDocuments) {
    // A value is split off at the first colon, so "总结: 笔记" keeps its own. With output given as
    // json, markdown and yaml, markdown replaces json and yaml is ignored because it is outside
    // the set. Only one front matter block is taken; a second one stays in the instructions.
    const Case cases[] = {
        {"empty document", "", ""},
        {"heading only", "# 标题", ""},
        {"heading, front matter, body",
         "# 总结\n\n---\ndescription: 总结: 笔记\nmodel: gpt-4o\noutput: json\npresentation: edit\n---\n\n请总结\n\n  缩进行\n",
         "请总结\n\n  缩进行", "总结: 笔记", "gpt-4o", "json", "edit"},
        {"heading only tested on the first line", "\n# 标题\n正文", "# 标题\n正文"},
        {"level-two heading stays", "## 小节\n正文", "## 小节\n正文"},
        {"indented heading on the first line", "\u3000# 标题\n正文", "正文"},
        {"empty values", "---\nmodel:\ndescription:\n---\n正文", "正文"},
        {"values outside their sets are ignored", "---\noutput: JSON\npresentation: popup\n---\nx", "x"},
        {"keys are case-sensitive; lines without a colon are ignored",
         "---\nModel: gpt\njust text\n model : m1 \n---\nx", "x", "", "m1"},
        {"later key overrides", "---\noutput: json\noutput: markdown\noutput: yaml\n---\nx", "x"},
        {"unclosed front matter is all front matter", "---\ndescription: 描述\n正文\n", "", "描述"},
        {"a second block belongs to the body", "---\nmodel: a\n---\n---\nmodel: b\n---", "---\nmodel: b\n---", "",
         "a"},
        {"front matter opener with blanks around", " --- \ndescription: d\n\t---\nbody", "body", "d"},
        {"carriage returns split like line feeds", "# T\r\n---\r\noutput: json\r\n---\r\n一\r\n二\r\n", "一\n二", "",
         "default", "json"},
        {"other line breaks", "a\u2028b\u0085c\x0b" "d\re", "a\nb\nc\nd\ne"},
        {"blank lines with ideographic spaces before the front matter", "# T\n\u3000\n \n---\nmodel: m\n---\nx", "x",
         "", "m"},
    };
    for (const auto& c : cases) {
        // The name is passed with outer spaces and expected back with them: the parser does not
        // trim it.
        Skill skill = SkillParser::parse(" 名字 ", c.markdown);
        EXPECT_EQ(skill, (Skill{" 名字 ", c.description, c.model, c.output, c.instructions, std::nullopt, std::nullopt,
                                c.presentation}))
            << c.what;
    }
}

TEST(SkillParser, NamesWhatItLeftUnusedOfTheFrontMatter) {
    // The texts are compared word for word and in order, so a change of wording in the parser has
    // to be repeated here. An unclosed block gives a single message, even though its line "正文" has
    // no colon and would otherwise be reported as well.
    const struct {
        const char* what;
        std::string markdown;
        std::vector<std::string> unused;
    } cases[] = {
        {"all taken", "# T\n---\ndescription: d\nmodel:\noutput: json\npresentation: edit\n\n---\nx", {}},
        {"no front matter", "description: d\nx", {}},
        {"a misspelt key and a capital one",
         "---\nmodle: gpt\nModel: m\n---\nx",
         {"不认识的键“modle”，没有用上（只认 description、model、output、presentation）",
          "不认识的键“Model”，没有用上（只认 description、model、output、presentation）"}},
        {"values outside their sets",
         "---\noutput: JSON\npresentation: popup\n---\nx",
         {"output 只能是 markdown 或 json（收到“JSON”），没有用上",
          "presentation 只能是 edit、standalone 或 automatic（收到“popup”），没有用上"}},
        {"a full-width colon", "---\ndescription：总结\n---\nx", {"“description：总结”不是“键: 值”的写法，没有用上"}},
        {"never closed", "---\ndescription: d\n正文", {"开头的“---”后面没有收尾的“---”，整篇都当成了开头，指令是空的"}},
        {"an opener alone", "---", {"开头的“---”后面没有收尾的“---”，整篇都当成了开头，指令是空的"}},
        // The last line taken of a key wins: an earlier one is told; one not taken, an empty model or the
        // same value again replaces nothing.
        {"a key given twice",
         "---\noutput: json\nmodel: m\noutput: markdown\nmodel:\npresentation: edit\npresentation: popup\n"
         "description: d\ndescription: d\n---\nx",
         {"output 写了不止一次：前面的“json”没有用上，用的是后面的“markdown”",
          "presentation 只能是 edit、standalone 或 automatic（收到“popup”），没有用上"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SkillParser::unusedFrontMatter(c.markdown), c.unused) << c.what;
}

TEST(Skill, WriteHeadingOnlyForTheMarkdownDiarySkill) {
    // The parser's default output is "markdown", so name and output both match here. Changing
    // either one, as the next checks do, takes the heading away.
    Skill skill = SkillParser::parse("口述日记整理", "正文");
    EXPECT_EQ(skill.writeHeading(), "整理版");
    skill.output = "json";
    EXPECT_EQ(skill.writeHeading(), std::nullopt);
    EXPECT_EQ(SkillParser::parse("口述日记", "正文").writeHeading(), std::nullopt);
}
