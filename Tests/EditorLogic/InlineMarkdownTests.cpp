/*
 * Checks InlineMarkdown::segments against a table of inputs, each paired with the styled text runs
 * it must yield. Inline markers become styles on the text they enclose, while block syntax,
 * unclosed markers and malformed links must come back as plain text.
 */
#include "EditorLogic/InlineMarkdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velloran;

namespace {

// Each constant sets one field and leaves the rest at their defaults, so a combined style such as
// a bold link is spelled out in its own row.
const InlineStyle strongText{.strong = true};
const InlineStyle emphasisText{.emphasis = true};
const InlineStyle codeText{.code = true};
const InlineStyle struckText{.strike = true};
InlineStyle linkedTo(std::string url) { return InlineStyle{.link = std::move(url)}; }

}  // namespace

TEST(InlineMarkdown, ReadsInlineSyntaxAndLeavesBlockSyntaxAndUnclosedMarkersAsText) {
    struct Case {
        const char* name;
        std::string markdown;
        // Runs are in reading order, and {} as the style means plain text. Vector equality also
        // compares length, so rejected markers must merge with their neighbours: "[1] 与 [2]()" is
        // one run, not several.
        std::vector<InlineSegment> expected;
    };
    // Link targets are expected in processed form: titles are dropped, backslash escapes resolved,
    // and a space inside angle brackets becomes %20. Parentheses nest, so in "A_(b))" the first
    // ")" closes the inner "(" and the second ends the target.
    const std::vector<Case> cases{
        {"strong", "**好**", {{"好", strongText}}},
        {"heading and list stay", "# 标题\n- 一\n> 引", {{"# 标题\n- 一\n> 引", {}}}},
        {"white space kept", "a  b\n\n  c", {{"a  b\n\n  c", {}}}},
        {"emphasis and strong", "*斜* 与 __粗__", {{"斜", emphasisText}, {" 与 ", {}}, {"粗", strongText}}},
        {"a bullet is no emphasis", "* 一\n* 二", {{"* 一\n* 二", {}}}},
        {"snake_case stays", "a_b_c", {{"a_b_c", {}}}},
        {"unclosed", "**半", {{"**半", {}}}},
        {"code keeps markers", "`**x**` y", {{"**x**", codeText}, {" y", {}}}},
        {"strike", "~~旧~~新", {{"旧", struckText}, {"新", {}}}},
        {"link", "看[这里](https://a.example/x \"题\")。", {{"看", {}}, {"这里", linkedTo("https://a.example/x")}, {"。", {}}}},
        {"autolink", "<https://a.example>", {{"https://a.example", linkedTo("https://a.example")}}},
        {"escape", "\\*不是\\*", {{"*不是*", {}}}},
        {"bold link", "**[甲](notes://showNote?identifier=A)**",
         {{"甲", InlineStyle{.strong = true, .link = "notes://showNote?identifier=A"}}}},
        {"brackets without target", "[1] 与 [2]()", {{"[1] 与 [2]()", {}}}},
        {"balanced parentheses in the target", "见[危险链接](https://a.example/wiki/A_(b))。",
         {{"见", {}}, {"危险链接", linkedTo("https://a.example/wiki/A_(b)")}, {"。", {}}}},
        {"target in angle brackets", "[甲](<https://a.example/a b>)", {{"甲", linkedTo("https://a.example/a%20b")}}},
        {"escaped parenthesis", "[甲](https://a.example/\\))", {{"甲", linkedTo("https://a.example/)")}}},
        {"unbalanced parenthesis is no link", "[甲](https://a.example/(b)", {{"[甲](https://a.example/(b)", {}}}},
        {"brackets in the text", "[a [b] c](https://a.example)", {{"a [b] c", linkedTo("https://a.example")}}},
        {"title in parentheses", "[甲](https://a.example (题))", {{"甲", linkedTo("https://a.example")}}},
        {"text after the target is no link", "[甲](https://a.example x)", {{"[甲](https://a.example x)", {}}}},
    };
    // EXPECT_EQ lets the loop continue after a mismatch, and the streamed name identifies the
    // failing row.
    for (const auto& each : cases) EXPECT_EQ(InlineMarkdown::segments(each.markdown), each.expected) << each.name;
}
