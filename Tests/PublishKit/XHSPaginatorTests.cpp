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
// One row of twelve cells, the given ones first and "a" in the rest.
PublishBlock twelveColumns(std::vector<std::string> cells) {
    PublishBlock t = block(Kind::table);
    cells.resize(12, "a");
    t.cellText = {cells};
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
        {block(Kind::paragraph, repeat("字", 45)), 174},
        // Letters take less of a line than Chinese; the widest count whole.
        {block(Kind::paragraph, repeat("a", 45)), 116},
        {block(Kind::paragraph, repeat("W", 45)), 174},
        {block(Kind::paragraph, "We took the early train to the mountains and the weather was perfect for hiking all day long."), 174},
        // Characters are user-perceived: an emoji family and a letter with a combining accent count one each.
        {block(Kind::paragraph, repeat("👨‍👩‍👧", 22) + "e\u0301"), 116},
        {code(3), 168},
        {block(Kind::code, "a\n"), 120},
        // Code wraps at 50 columns, a wide character taking two and a tab four.
        {block(Kind::code, repeat("x", 50) + "\n" + repeat("x", 51)), 48 * 3 + 24},
        {block(Kind::code, repeat("字", 25) + "\n" + repeat("字", 25) + "x"), 48 * 3 + 24},
        {block(Kind::code, repeat("\t", 12) + "xx\n" + repeat("\t", 12) + "xxx"), 48 * 3 + 24},
        {block(Kind::code, repeat("🙂", 101)), 48 * 5 + 24},
        // Further heading lines of 20 characters.
        {publishBlock(Kind::heading, repeat("字", 41), "", 2), 84 + 2 * 55},
        {block(Kind::image), 360},
        // An image is shown by its name, after 图片 and a blank.
        {block(Kind::image, repeat("W", 150)), 58 * 7},
        {block(Kind::divider), 58},
        // Rows of 38-pixel lines with 8 pixels of padding around and a 1-pixel border.
        {table(4), 1 + 4 * 55},
        {table(0), 1 + 55},
        // Twelve columns leave two characters a line: the longest cell sets the row's height.
        {twelveColumns({"Column12"}), 1 + 4 * 38 + 17},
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
    auto I = [](std::string name) { return block(Kind::image, name); };
    std::string twoLines = repeat("字", 30);
    struct Case {
        const char* name;
        std::vector<PublishBlock> blocks;
        std::vector<std::vector<std::string>> cards;
    };
    // A card takes 1040 of estimated heights; with the 18 below each block they stay inside the page's
    // content box of 1260.
    const Case cases[] = {
        // 360 + 360 + 216 = 936; 936 + 84 + min(116, 58) = 1078 > 1040.
        {"heading moves", {I("i"), I("j"), code(4), H("b"), P("p")}, {{"i", "j", code(4).text}, {"b", "p"}}},
        // 360 + 360 + 116 = 836; 836 + 84 + 58 = 978 stays.
        {"heading stays", {I("i"), I("j"), P(twoLines), H("c"), P("p")}, {{"i", "j", twoLines, "c", "p"}}},
        // A last heading needs only its own height: 360 + 504 + 84 = 948.
        {"last heading", {I("i"), code(10), H("b")}, {{"i", code(10).text, "b"}}},
        // Two headings: the first moves when it and the smaller of 116 and 84 do not fit (912 + 84 + 84).
        {"two headings", {I("i"), code(11), H("b"), H("c")}, {{"i", code(11).text}, {"b", "c"}}},
        // 984 used leaves 56, less than a line: the paragraph moves whole.
        {"no room for a line", {I("i"), I("j"), code(5), P(twoLines)}, {{"i", "j", code(5).text}, {twoLines}}},
        // Seventeen one-line paragraphs are 986 of the 1040, but sixteen with the space below each fill the
        // content box (16 × 76 = 1216; a seventeenth would end at 1274).
        {"space below blocks", std::vector<PublishBlock>(17, P("p")),
         {std::vector<std::string>(16, "p"), std::vector<std::string>(1, "p")}},
        // Code and tables that fit a card of their own move there whole.
        {"code moves whole", {I("i"), code(14)}, {{"i"}, {code(14).text}}},
        {"table moves whole", {I("i"), table(13)}, {{"i"}, {table(13).text}}},
        // A heading never ends a card when more follows: it goes with what does not start below it.
        // 720 + 84 + min(116, 360) = 920 keeps the heading, but the picture needs 360 of the 236 left.
        {"heading goes with a picture", {I("i"), I("j"), H("b"), I("k")}, {{"i", "j"}, {"b", "k"}}},
        // 836 + 84 + 84 = 1004 keeps the first heading; the second needs 920 + 84 + 58 and moves.
        {"heading goes with the next heading", {I("i"), I("j"), P(twoLines), H("b"), H("c"), P("p")},
         {{"i", "j", twoLines}, {"b", "c", "p"}}},
        // Code of 984 goes whole to a card of its own; below the heading that goes with it there, the
        // 19 lines that fit start it, and the last line goes on.
        {"code below its heading", {I("i"), I("j"), H("b"), code(20)}, {{"i", "j"}, {"b", code(19).text}, {"x"}}},
        // A heading without text draws nothing: it takes no room and no card.
        {"empty heading", {P("p"), H(""), P("q"), H(" ")}, {{"p", "q"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(cards(paginate(c.blocks)), c.cards) << c.name;
}

TEST(XHSPaginator, SplitsTallCodeByLinesAndTallTablesByRows) {
    auto x = [](int lines) { return code(lines).text; };
    // A card fits 21 drawn code lines, 19 after a paragraph.
    EXPECT_EQ(cards(paginate({block(Kind::paragraph, "p"), code(30), block(Kind::paragraph, "q")})),
              (std::vector<std::vector<std::string>>{{"p", x(19)}, {x(11), "q"}}));
    // A line of 51 columns is two drawn lines.
    std::string wideLine = repeat("y", 51);
    auto wide = block(Kind::code, repeat(wideLine + "\n", 12) + "z");
    std::string fit = repeat(wideLine + "\n", 10);
    fit.pop_back();
    EXPECT_EQ(cards(paginate({wide})),
              (std::vector<std::vector<std::string>>{{fit}, {wideLine + "\n" + wideLine + "\nz"}}));
    // One line taller than a card is cut after the columns of the drawn lines that fit.
    auto line = block(Kind::code, repeat("字", 600));
    EXPECT_EQ(cards(paginate({line})),
              (std::vector<std::vector<std::string>>{{repeat("字", 21 * 25)}, {repeat("字", 75)}}));

    // 18 rows of 55 fit a card; the rest go on.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 20; ++i) rows.push_back({std::to_string(i), "值"});
    PublishBlock tall = table(0);
    tall.cellText = rows;
    auto pages = paginate({tall});
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].blocks.at(0).cellText, std::vector(rows.begin(), rows.begin() + 18));
    EXPECT_EQ(pages[2].blocks.at(0).cellText, std::vector(rows.begin() + 18, rows.end()));
    EXPECT_EQ(pages[2].blocks.at(0).text, "18 | 值\n19 | 值");
    EXPECT_EQ(pages[2].blocks.at(0).cellHTML, pages[2].blocks.at(0).cellText);
    // A row taller than a card is cut in every cell after the lines that fit: 26 of 2 characters.
    auto huge = twelveColumns({repeat("长", 60), "b<", repeat("c", 53)});
    pages = paginate({huge});
    ASSERT_EQ(pages.size(), 3u);
    auto head = twelveColumns({repeat("长", 52), "b<", repeat("c", 52)});
    EXPECT_EQ(pages[1].blocks.at(0).cellText, head.cellText);
    EXPECT_EQ(pages[1].blocks.at(0).cellHTML[0][1], "b&lt;");
    std::vector<std::string> rest(12, "");
    rest[0] = repeat("长", 8);
    rest[2] = "c";
    EXPECT_EQ(pages[2].blocks.at(0).cellText, std::vector<std::vector<std::string>>{rest});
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
    const std::vector<PublishBlock> before{block(Kind::image), block(Kind::image), block(Kind::paragraph, repeat("字", 30)),
                                           block(Kind::paragraph, "p")};
    const Case cases[] = {
        // 894 used leaves 146: four ten-character sentences (two lines) stay.
        {"sentences in the room left", before, repeat(sentence, 6), {repeat(sentence, 4), repeat(sentence, 2)}},
        {"every sentence end counts", before, ends + "尾；巴" + repeat("字", 10), {ends, "尾；巴" + repeat("字", 10)}},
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

// A cut across cards falls where a line may break: a web address or a word moves whole to the next
// card unless it is longer than a card holds, and a sentence end that would leave much of the card
// empty gives way to a cut by characters.
TEST(XHSPaginator, CutsNeitherAddressesNorWordsAndFillsTheCard) {
    const std::string address = "https://example.org/" + repeat("a", 40);
    struct Case {
        const char* name;
        std::string text;
        std::string head;  // on the first card; the rest opens the second
    };
    const Case cases[] = {
        // 374 characters fit an empty card; the address would be cut at its 11th.
        {"address moves whole", repeat("字", 362) + "与 " + address + "。", repeat("字", 362) + "与 "},
        {"address in parentheses", repeat("字", 360) + "见（" + address + "）", repeat("字", 360) + "见（"},
        // A letter takes 0.6 of a Chinese character, and "w" a whole one.
        {"address longer than a card", repeat("字", 10) + " https://example.org/" + repeat("b", 700),
         repeat("字", 10) + " https://example.org/" + repeat("b", 585)},
        {"english words", repeat("words ", 120), repeat("words ", 93)},
        {"question mark inside an address", repeat("字", 360) + "https://example.org/q?x=" + repeat("y", 20),
         repeat("字", 360)},
        // Ending the card after the first sentence would leave 16 of its 17 lines empty.
        {"early sentence end", "短句。" + repeat("字", 400), "短句。" + repeat("字", 371)},
        // One line left empty by the sentence end is fine.
        {"late sentence end", repeat("字", 350) + "。" + repeat("字", 100), repeat("字", 350) + "。"},
    };
    for (const auto& c : cases) {
        auto content = cards(paginate({block(Kind::paragraph, c.text)}));
        ASSERT_GE(content.size(), 2u) << c.name;
        EXPECT_EQ(content[0], std::vector<std::string>{c.head}) << c.name;
        EXPECT_TRUE(c.text.substr(c.head.size()).starts_with(content[1].front())) << c.name;
    }

    // Not even the start of an address wider than the two lines left fits below the first paragraph:
    // the card ends there.
    const std::string longer = "https://example.org/" + repeat("a", 80);
    auto content = cards(paginate({block(Kind::paragraph, repeat("字", 330)),
                                   block(Kind::paragraph, longer + " " + repeat("字", 10))}));
    EXPECT_EQ(content, (std::vector<std::vector<std::string>>{{repeat("字", 330)}, {longer + " " + repeat("字", 10)}}));
}

TEST(XHSPaginator, SplitPiecesArePlainTextAndLoseNothing) {
    // Sixteen cards of one paragraph: more passes than blocks allow for, all of it is placed.
    std::string text;
    for (int i = 0; text.size() < 17000; ++i) text += "第" + std::to_string(i) + "句话，没有句号；" + repeat("字", 7);
    auto bold = publishBlock(Kind::paragraph, text, "<strong>" + text + "</strong>");
    auto pages = paginate({bold});
    ASSERT_GT(pages.size(), 15u);
    std::string joined;
    for (const auto& page : pages)
        for (const auto& b : page.blocks) {
            EXPECT_EQ(b.html, b.text);  // no markup in these texts, and the bold is gone
            EXPECT_LE(XHSPaginator::height(b, standard), standard.contentHeight);
            joined += b.text;
        }
    EXPECT_EQ(joined, text);
}

TEST(XHSPaginator, KeepsTheFirstEighteenCardsAndSaysWhatWasLeftOut) {
    // Twenty code lines fill a card of their own.
    auto cardsOfCode = [](int count) { return std::vector<PublishBlock>(static_cast<size_t>(count), code(20)); };
    auto tail = cardsOfCode(17);
    tail.push_back(block(Kind::paragraph, "最后一句"));
    tail.push_back(table(2));
    tail.back().cellText = {{"甲", "乙"}, {"丙丁", ""}};
    struct Case {
        const char* name;
        std::vector<PublishBlock> blocks;
        std::string ending;
        size_t cards;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"all fit", cardsOfCode(16), "谢谢", 18, {}},
        {"no room for the ending", cardsOfCode(17), "谢谢", 18, {"卡片超过 18 张，结尾卡片没有放进去。"}},
        // Left out: 4 characters of the paragraph and 4 of the table's cells.
        {"content left out", tail, "谢谢", 18, {"卡片超过 18 张，后面 8 个字没有放进卡片。"}},
        // 17 cards of 374 characters each out of 20,000.
        {"one long paragraph", {block(Kind::paragraph, repeat("字", 20000))}, "", 18,
         {"卡片超过 18 张，后面 13642 个字没有放进卡片。"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notices;
        auto pages = XHSPaginator::pages("t", c.blocks, c.ending, standard, notices);
        EXPECT_EQ(pages.size(), c.cards) << c.name;
        EXPECT_EQ(pages.back().total, static_cast<int64_t>(c.cards)) << c.name;
        EXPECT_EQ(pages.back().role, c.notices.empty() ? XHSPage::Role::ending : XHSPage::Role::content) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
    }
}
