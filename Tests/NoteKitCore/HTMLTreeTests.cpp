/*
 * Tests the HTML reader from its parts up to whole trees: single tags, then character references,
 * then parsing of small malformed inputs, and finally input nested past HTMLTree::maxDepth. Small
 * trees are compared through the string that dump() makes of them. Deep ones go through
 * depthAndText(), which keeps its own stack and reduces a tree to its depth and its text.
 */
#include <gtest/gtest.h>

#include "NoteKitCore/Document/HTMLTree.h"

using namespace velloran;

namespace {

// A compact picture of a tree: text in quotes, elements as name(attr=value)[children].
std::string dump(const std::vector<HTMLNode>& nodes) {
    std::string out;
    for (const HTMLNode& node : nodes) {
        // Separates siblings only; children are built in a fresh string by the recursive call, so
        // no blank follows an opening bracket.
        if (!out.empty()) out += " ";
        if (auto* text = std::get_if<HTMLText>(&node.kind)) {
            out += "\"" + text->text + "\"";
            continue;
        }
        const auto& element = std::get<HTMLElement>(node.kind);
        out += element.name;
        if (!element.attributes.empty()) {
            out += "(";
            for (const auto& [name, value] : element.attributes) out += name + "=" + value + ";";
            out += ")";
        }
        if (!element.children.empty()) out += "[" + dump(element.children) + "]";
    }
    return out;
}

// Depth of the deepest element and the concatenated text of the whole tree, without recursion.
std::pair<size_t, std::string> depthAndText(const std::vector<HTMLNode>& nodes) {
    size_t deepest = 0;
    std::string text;
    std::vector<std::pair<const HTMLNode*, size_t>> stack;
    // Pushed in reverse, here and for children below, so that the first sibling is popped first
    // and the text is collected in document order.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back({&*it, 1});
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (auto* t = std::get_if<HTMLText>(&node->kind)) {
            text += t->text;
            continue;
        }
        // Text nodes never reach this line, so only elements count: "<div>a</div>" gives 1 and
        // bare text gives 0.
        deepest = std::max(deepest, depth);
        const auto& children = std::get<HTMLElement>(node->kind).children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, depth + 1});
    }
    return {deepest, text};
}

}  // namespace

TEST(HTMLTree, ReadsTags) {
    using HTMLTree::EndToken;
    using HTMLTree::StartToken;
    struct Case {
        std::string tag;
        HTMLTree::Token token;
    };
    // The input is what stands between the angle brackets. The last value of a StartToken is true
    // for a tag that takes no children, either by name, as with img, or through a closing slash,
    // as in "div /". A slash inside an unquoted value stays part of it, and of two attributes with
    // the same name the later wins.
    const Case cases[] = {
        {" DIV Class=\"Up\" ", StartToken{"div", {{"class", "Up"}}, false}},
        {"img src=a.png", StartToken{"img", {{"src", "a.png"}}, true}},
        {"BR/", StartToken{"br", {}, true}},
        {"div /", StartToken{"div", {}, true}},
        {"input checked disabled", StartToken{"input", {{"checked", ""}, {"disabled", ""}}, false}},
        {"a href=http://x/y?q=1 rel = 'no'", StartToken{"a", {{"href", "http://x/y?q=1"}, {"rel", "no"}}, false}},
        {"a title='say \"hi\"' alt=\"it's\"", StartToken{"a", {{"alt", "it's"}, {"title", "say \"hi\""}}, false}},
        {"a x=1 X=2", StartToken{"a", {{"x", "2"}}, false}},
        {"a title=\"&lt;b&gt; &amp;\" data-&amp;=1", StartToken{"a", {{"data-&amp;", "1"}, {"title", "<b> &"}}, false}},
        {"a title=\"never closed", StartToken{"a", {{"title", "never closed"}}, false}},
        {"a title=", StartToken{"a", {{"title", ""}}, false}},
        {"span\u00a0style=x", StartToken{"span", {{"style", "x"}}, false}},
        {"", StartToken{"", {}, false}},
        {"/ DIV extra", EndToken{"div"}},
        {"/ \t", EndToken{""}},
    };
    for (const Case& c : cases) EXPECT_EQ(HTMLTree::token(c.tag), c.token) << c.tag;
}

// Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Names are
// case-sensitive, and of the numeric references only the one for the apostrophe is known.
TEST(HTMLTree, DecodesOnlyTheSixReferences) {
    const std::pair<std::string, std::string> cases[] = {
        {"a &amp; b &lt;i&gt; &quot;q&quot; &#39;s&#39;", "a & b <i> \"q\" 's'"},
        {"x&nbsp;y", "x\u00a0y"},
        {"&amp;lt;", "&lt;"},
        {"&#60; &#x3C; &copy; &AMP; & ;", "&#60; &#x3C; &copy; &AMP; & ;"},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(HTMLTree::decode(raw), decoded) << raw;
}

TEST(HTMLTree, BuildsForgivingTrees) {
    // An end tag also closes whatever is still open inside its element, so "</div>" ends the b in
    // the fourth case. A nameless end tag closes the innermost element, or does nothing when none
    // is open. A comment leaves the texts around it as separate nodes, while one that is never
    // closed is read as an ordinary tag.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"just text", "\"just text\""},
        {"<DIV CLASS=Up>a</DIV>", "div(class=Up;)[\"a\"]"},
        {"<div><b>bold</div><div>next</div>", "div[b[\"bold\"]] div[\"next\"]"},
        {"<img src=a><img src=b/><br><div/>z", "img(src=a;) img(src=b;) br div \"z\""},
        {"a<!-- <b>hidden</b> -->b<!-->c", "\"a\" \"b\" \"c\""},
        {"a<!--b>c", "\"a\" !--b[\"c\"]"},
        {"<div><b>x</ >y</div>", "div[b[\"x\"] \"y\"]"},
        {"x<div", "\"x\""},
        {"<!DOCTYPE html><p>x", "!doctype(html=;)[p[\"x\"]]"},
        {"1 > 0", "\"1 > 0\""},
        // Stray end tags are ignored, inside elements and at top level alike.
        {"<div>a</span>b</div></p>c", "div[\"a\" \"b\"] \"c\""},
        {"</>a", "\"a\""},
    };
    for (const auto& [html, tree] : cases) EXPECT_EQ(dump(HTMLTree::parse(html)), tree) << html;
}

TEST(HTMLTree, DeepOrLongUnclosedInputKeepsEveryText) {
    const size_t count = 100000;
    std::string html, expected;
    for (size_t i = 0; i < count; ++i) {
        // No tag is ever closed, so without a limit the tree would be 100000 levels deep. The
        // numbers between the tags reveal any text that is lost or out of order.
        html += i % 2 ? "<div>" : "<b class=x>";
        html += std::to_string(i);
        expected += std::to_string(i);
    }
    auto [depth, text] = depthAndText(HTMLTree::parse(html));
    EXPECT_EQ(depth, HTMLTree::maxDepth);
    // A plain truth check, because EXPECT_EQ would print both strings, each 488890 characters
    // long, on failure.
    EXPECT_TRUE(text == expected);
}

TEST(HTMLTree, StartTagsAtTheDepthLimitOpenBesideTheInnermostElement) {
    std::string html;
    for (size_t i = 0; i < HTMLTree::maxDepth + 3; ++i) html += "<div>";
    html += "<i>in</i>still";
    // As many end tags as div start tags, though fewer elements are open because of the limit. The
    // surplus must be ignored, which leaves "after" at top level.
    for (size_t i = 0; i < HTMLTree::maxDepth + 3; ++i) html += "</div>";
    html += "after";

    auto nodes = HTMLTree::parse(html);
    ASSERT_EQ(nodes.size(), 2u);
    // Only the text node goes to dump(), which is recursive; the deep node is measured with
    // depthAndText() instead.
    EXPECT_EQ(dump({nodes[1]}), "\"after\"");
    auto [depth, text] = depthAndText({nodes[0]});
    EXPECT_EQ(depth, HTMLTree::maxDepth);
    EXPECT_EQ(text, "instill");
}
