#include <gtest/gtest.h>

#include "PublishKit/XHSPaginator.h"
#include "PublishTestSupport.h"

using namespace velloran;
using Kind = PublishBlock::Kind;

namespace {

const XHSMetrics& standard = XHSMetrics::standard;

PublishBlock block(Kind kind, std::string text = "") { return publishBlock(kind, text, text); }
PublishBlock code(int lines) {
    std::string text = "x";
    for (int i = 1; i < lines; ++i) text += "\nx";
    return block(Kind::code, text);
}
PublishBlock table(size_t rows) {
    PublishBlock t = block(Kind::table);
    t.cellText.assign(rows, {"c"});
    return t;
}
// The texts of the blocks of each content card.
std::vector<std::vector<std::string>> cards(const std::vector<XHSPage>& pages) {
    std::vector<std::vector<std::string>> out;
    for (const auto& page : pages) {
        if (page.role != XHSPage::Role::content) continue;
        out.emplace_back();
        for (const auto& b : page.blocks) out.back().push_back(b.text);
    }
    return out;
}

std::vector<XHSPage> paginate(const std::vector<PublishBlock>& blocks, std::string ending = "") {
    std::vector<std::string> notices;
    auto pages = XHSPaginator::pages("title", blocks, ending, standard, notices);
    EXPECT_TRUE(notices.empty());
    return pages;
}

}  // namespace

TEST(XHSPaginator, EstimatesHeights) {
    struct Case {
        PublishBlock block;
        double height;
    };
    const Case cases[] = {
        {publishBlock(Kind::heading, "H", "H", 6), 84},
        {block(Kind::paragraph), 58},
        {block(Kind::quote, repeat("字", 22)), 58},
        {block(Kind::paragraph, repeat("a", 45)), 174},
        // Characters are user-perceived: an emoji family and a letter with a combining accent count one each.
        {block(Kind::paragraph, repeat("👨‍👩‍👧", 22) + "e\u0301"), 116},
        {code(3), 168},
        {block(Kind::code, "a\n"), 120},
        {block(Kind::image), 360},
        {block(Kind::divider), 58},
        {table(4), 58 * 4 * 1.3},
        {table(0), 58 * 1.3},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(XHSPaginator::height(c.block, standard), c.height) << c.block.text;
}

TEST(XHSPaginator, FramesContentWithCoverAndEnding) {
    struct Case {
        std::vector<PublishBlock> blocks;
        std::string ending;
        std::vector<XHSPage::Role> roles;
    };
    const Case cases[] = {
        {{}, "", {XHSPage::Role::cover}},
        {{}, "谢谢", {XHSPage::Role::cover, XHSPage::Role::ending}},
        {{}, " \n\t", {XHSPage::Role::cover}},
        {{block(Kind::paragraph, "p")}, "", {XHSPage::Role::cover, XHSPage::Role::content}},
    };
    for (const auto& c : cases) {
        auto pages = paginate(c.blocks, c.ending);
        ASSERT_EQ(pages.size(), c.roles.size()) << c.ending;
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].role, c.roles[i]);
            EXPECT_EQ(pages[i].index, static_cast<int64_t>(i + 1));
            EXPECT_EQ(pages[i].total, static_cast<int64_t>(pages.size()));
        }
    }
    EXPECT_TRUE(paginate({}).front().blocks.empty());
    auto ending = paginate({}, " a<b ").back();
    EXPECT_EQ(ending.blocks, (std::vector<PublishBlock>{publishBlock(Kind::paragraph, " a<b ", " a&lt;b ")}));
}

TEST(XHSPaginator, FillsCardsAndKeepsHeadingsWithWhatFollows) {
    auto H = [](std::string name) { return publishBlock(Kind::heading, name, name, 2); };
    auto P = [](std::string text) { return block(Kind::paragraph, text); };
    struct Case {
        const char* name;
        std::vector<PublishBlock> blocks;
        std::vector<std::vector<std::string>> cards;
    };
    const Case cases[] = {
        // 84 + 360 + 456 = 900 used; 900 + 84 + min(116, 58) = 1042 > 1040.
        {"heading moves", {H("a"), block(Kind::image, "i"), code(9), H("b"), P("p")},
         {{"a", "i", code(9).text}, {"b", "p"}}},
        // 888 used; 888 + 84 + 58 = 1030 stays.
        {"heading stays", {H("a"), H("b"), block(Kind::image, "i"), code(7), H("c"), P("p")},
         {{"a", "b", "i", code(7).text, "c", "p"}}},
        // A last heading needs only its own height.
        {"last heading", {H("a"), block(Kind::image, "i"), code(9), H("b")}, {{"a", "i", code(9).text, "b"}}},
        // Two headings: the first moves only when it and the smaller of 116 and 84 do not fit (900 + 84 + 84).
        {"two headings", {H("a"), block(Kind::image, "i"), code(9), H("b"), H("c")},
         {{"a", "i", code(9).text}, {"b", "c"}}},
        // 984 used leaves 56, less than a line: the paragraph moves whole.
        {"no room for a line", {block(Kind::image, "i"), block(Kind::image, "j"), code(5), P(repeat("字", 30))},
         {{"i", "j", code(5).text}, {repeat("字", 30)}}},
        // A code block taller than a card gets a card of its own and runs over it.
        {"tall code", {P("p"), code(30), P("q")}, {{"p"}, {code(30).text}, {"q"}}},
        {"tall table", {table(20)}, {{""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(cards(paginate(c.blocks)), c.cards) << c.name;
}

TEST(XHSPaginator, SplitsAtSentenceEndsThenByCharacters) {
    std::string sentence = "一二三四五六七八九。";
    std::string ends = "一二三四五六七八九！一二三四五六七八九？一二三四五六七八!一二三四五六七八九?";
    struct Case {
        const char* name;
        std::vector<PublishBlock> before;
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        // 888 used leaves 152: four ten-character sentences (two lines) stay.
        {"sentences in the room left",
         {publishBlock(Kind::heading, "a", "a"), publishBlock(Kind::heading, "b", "b"), block(Kind::image), code(7)},
         repeat(sentence, 6),
         {repeat(sentence, 4), repeat(sentence, 2)}},
        {"every sentence end counts", {publishBlock(Kind::heading, "a", "a"), publishBlock(Kind::heading, "b", "b"),
                                       block(Kind::image), code(7)},
         ends + "尾；巴" + repeat("字", 10),
         {ends, "尾；巴" + repeat("字", 10)}},
        // 19 lines do not fit an empty card: the cut stops at 396 characters (18 lines), so 374 stay.
        {"character cut", {}, repeat("字", 400), {repeat("字", 374), repeat("字", 26)}},
    };
    for (const auto& c : cases) {
        auto blocks = c.before;
        blocks.push_back(block(Kind::quote, c.text));
        auto pages = paginate(blocks);
        std::vector<std::string> pieces;
        for (const auto& page : pages)
            for (const auto& b : page.blocks)
                if (b.kind == Kind::quote) pieces.push_back(b.text);
        EXPECT_EQ(pieces, c.pieces) << c.name;
        // The last piece of a split starts a card of its own.
        EXPECT_EQ(pages.back().blocks.front().text, c.pieces.back()) << c.name;
    }
}

TEST(XHSPaginator, SplitPiecesArePlainTextAndLoseNothing) {
    // About 30 cards of one paragraph: more passes than blocks allow for, all of it is placed.
    std::string text;
    for (int i = 0; text.size() < 33000; ++i) text += "第" + std::to_string(i) + "句话，没有句号；" + repeat("字", 7);
    auto bold = publishBlock(Kind::paragraph, text, "<strong>" + text + "</strong>");
    std::vector<std::string> notices;
    auto pages = XHSPaginator::pages("t", {bold}, "", standard, notices);
    EXPECT_TRUE(notices.empty());
    ASSERT_GT(pages.size(), 29u);
    std::string joined;
    for (const auto& page : pages)
        for (const auto& b : page.blocks) {
            EXPECT_EQ(b.html, b.text);  // no markup in these texts, and the bold is gone
            EXPECT_LE(XHSPaginator::height(b, standard), standard.contentHeight);
            joined += b.text;
        }
    EXPECT_EQ(joined, text);
}
