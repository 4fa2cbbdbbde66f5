/*
 * Checks the step that turns a note into numbered HTML cards plus the title, body and tags of a
 * post. The first tests build single pages and compare their HTML; the later ones run a whole
 * write, or the export around it, and look at the returned output, the files in a scratch folder
 * and the notices. A fake renderer takes the browser's place: it keeps the HTML of the cards it
 * draws in `pages` and returns the text "card N" as the image. N goes on counting while the same
 * renderer is used, so a file's text tells which run wrote it. The tests on stopping derive from
 * that renderer to end a run at a chosen card or during layout.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/PublishKit.h"
#include "PublishKit/XHSCards.h"
#include "PublishTestSupport.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Kind = PublishBlock::Kind;

namespace {

// Counts matches from left to right without overlap, as each search starts after the last match.
// `part` must not be empty: the search would then find the same place again and never end.
size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Numbered as the second of three cards, which is where the footer "2/3" in a later test comes
// from.
XHSPage contentPage(std::vector<PublishBlock> blocks) { return {XHSPage::Role::content, std::move(blocks), 2, 3}; }

// The part of a page between its body's opening and its footer.
std::string inner(const std::string& page) {
    // 18 is the length of the opening tag searched for. The page must contain that tag, because a
    // failed search plus 18 wraps round to 17 and the cut would start inside the page's head.
    auto start = page.find("<div class=\"page\">") + 18;
    return page.substr(start, page.find("<div class=\"footer\">") - start);
}

PublishDoc documentWith(std::string title, std::vector<PublishBlock> blocks, std::vector<std::string> tags = {}) {
    PublishDoc document;
    document.title = std::move(title);
    document.blocks = std::move(blocks);
    document.tags = std::move(tags);
    return document;
}

// Keeps one folder and one renderer for all writes of a test, so `renderer.pages` grows from one
// write to the next. A test that looks up a page by its index needs a fresh CardRun or must allow
// for the earlier pages.
struct CardRun {
    ScratchFolder folder{"cards"};
    FakeRenderer renderer;

    // With `render` left false no card is drawn and no file is written; only the texts come back.
    // Passing {} for `body` or `tags` means "not given", so the document's own are used; an empty
    // tag list has to be spelled out as std::vector<std::string>{}.
    PublishOutput write(const PublishDoc& document, const PublishOptions& options = {},
                        const std::vector<std::string>& titles = {}, const std::optional<std::string>& body = {},
                        const std::optional<std::vector<std::string>>& tags = {}, bool render = false) {
        return XHSCards::write(document, options, folder.path(), std::nullopt, titles, body, tags, render, &renderer);
    }
};

}  // namespace

TEST(XHSCards, WritesTheWholeCoverPage) {
    XHSPage cover{XHSPage::Role::cover, {}, 1, 5};
    // The whole page is compared, so a change to the stylesheet has to be made here too. The title
    // has nine characters as written and 23 once escaped; 72px shows that the size is chosen from
    // the title before escaping, as 23 would give 56px. The emoji face comes first in the font
    // lists, but its unicode-range limits it to the listed code points and leaves digits and
    // letters to the next font.
    EXPECT_EQ(XHSCards::pageHTML(cover, "读书 & \"笔记\"", XHSStyle{}, true),
              "<!doctype html>\n"
              "<html>\n"
              "<head>\n"
              "<meta charset=\"utf-8\">\n"
              "<style>\n"
              "@font-face { font-family: \"Card Emoji\"; src: local(\"Noto Color Emoji\"); unicode-range: "
              "U+231A-231B, U+23E9-23EC, U+23F0, U+23F3, U+25FD-25FE, U+2614-2615, U+2648-2653, U+267F, U+2693, "
              "U+26A1, U+26AA-26AB, U+26BD-26BE, U+26C4-26C5, U+26CE, U+26D4, U+26EA, U+26F2-26F3, U+26F5, U+26FA, "
              "U+26FD, U+2705, U+270A-270B, U+2728, U+274C, U+274E, U+2753-2755, U+2757, U+2795-2797, U+27B0, "
              "U+27BF, U+2B1B-2B1C, U+2B50, U+2B55, U+1F000-1FAFF, U+200D, U+FE0F, U+E0020-E007F; }\n"
              "html, body { margin: 0; width: 1080px; height: 1440px; overflow: hidden; background: #ffffff; }\n"
              ".page { box-sizing: border-box; width: 1080px; height: 1440px; padding: 80px 100px 100px; color: "
              "#222222; font-family: \"Card Emoji\", \"PingFang SC\", sans-serif; position: relative; "
              "overflow-wrap: anywhere; }\n"
              "h1 { margin: 0; line-height: 1.25; font-weight: 700; }\n"
              "h2 { margin: 0 0 16px; font-size: 42px; line-height: 55px; color: #111111; }\n"
              "hr { margin: 0 0 18px; }\n"
              "p, blockquote { margin: 0 0 18px; font-size: 36px; line-height: 58px; }\n"
              ".pic img { display: block; max-width: 100%; max-height: 360px; }\n"
              "blockquote { border-left: 6px solid #111111; padding-left: 18px; }\n"
              "pre { margin: 0 0 18px; font-family: \"Card Emoji\", monospace; font-size: 28px; line-height: "
              "48px; white-space: pre-wrap; line-break: anywhere; tab-size: 4; background: #f4f4f4; padding: 12px "
              "16px; }\n"
              "table { width: 100%; table-layout: fixed; border-collapse: collapse; margin: 0 0 18px; font-size: "
              "26px; line-height: 38px; }\n"
              "td { padding: 8px; border: 1px solid #888888; vertical-align: top; }\n"
              ".cover { height: 1100px; display: flex; flex-direction: column; justify-content: flex-end; }\n"
              ".mark { width: 72px; height: 8px; background: #111111; margin-bottom: 28px; }\n"
              ".ending { height: 1100px; display: flex; align-items: center; }\n"
              ".footer { position: absolute; left: 100px; right: 100px; bottom: 48px; font-size: 24px; color: "
              "#888888; }\n"
              "</style>\n"
              "</head>\n"
              "<body><div class=\"page\"><div class=\"cover\">\n"
              "  <div class=\"mark\"></div>\n"
              "  <h1 style=\"font-size: 72px\">读书 &amp; &quot;笔记&quot;</h1>\n"
              "</div><div class=\"footer\">1/5</div></div></body>\n"
              "</html>");
}

TEST(XHSCards, WritesEachBlockKindFromItsPlainText) {
    // The plain text holds one row and `cellText` two. The expected HTML has both rows, so a table
    // is written from `cellText`, with each cell escaped.
    PublishBlock table = publishBlock(Kind::table, "a | <b>", "");
    table.cellText = {{"a", "<b>"}, {"c", "d"}};
    struct Case {
        PublishBlock block;
        std::string html;
    };
    // Cases 0 and 6 are used again by index after the loop, so a case put in before them changes
    // that check. The heading has level 3 and still gives an h2; levels 1 and 2 do the same in the
    // title test further down. An image block without image data prints its name as a label, while
    // one with a data URI is embedded.
    const Case cases[] = {
        {publishBlock(Kind::heading, "标题 <1>", "", 3), "<h2>标题 &lt;1&gt;</h2>"},
        // The inline HTML is never used: a bold word prints as plain text.
        {publishBlock(Kind::paragraph, "粗体 & \"引号\" 'x'", "<strong>粗体</strong>"),
         "<p>粗体 &amp; &quot;引号&quot; 'x'</p>"},
        {publishBlock(Kind::quote, "引用", "<em>引用</em>"), "<blockquote>引用</blockquote>"},
        {publishBlock(Kind::code, "if a < b {\n  go()\n}", ""), "<pre>\nif a &lt; b {\n  go()\n}</pre>"},
        {publishBlock(Kind::image, "shot.png", "shot.png"), "<p class=\"pic\">图片 shot.png</p>"},
        {imageBlock(dataURI, "shot.png"), "<p class=\"pic\"><img src=\"" + dataURI + "\" alt=\"\"></p>"},
        {publishBlock(Kind::divider, "", ""), "<hr>"},
        {table, "<table><tr><td>a</td><td>&lt;b&gt;</td></tr><tr><td>c</td><td>d</td></tr></table>"},
        // The line feed after the tag goes unseen, and a first empty line of the code stays.
        {publishBlock(Kind::code, "\nx", ""), "<pre>\n\nx</pre>"},
    };
    for (const auto& [block, html] : cases)
        EXPECT_EQ(inner(XHSCards::pageHTML(contentPage({block}), "t", XHSStyle{}, true)),
                  "<div class=\"content\">" + html + "</div>")
            << html;

    // Two blocks on one card are joined by a single line feed, with none before the first or after
    // the last.
    auto page = XHSCards::pageHTML(contentPage({cases[0].block, cases[6].block}), "t", XHSStyle{}, true);
    EXPECT_EQ(inner(page), "<div class=\"content\"><h2>标题 &lt;1&gt;</h2>\n<hr></div>");
    // The page's role picks the wrapper: an ending puts its blocks in the "ending" box, which the
    // stylesheet centres vertically, instead of the "content" box.
    XHSPage ending{XHSPage::Role::ending, {publishBlock(Kind::paragraph, "谢谢 & 再见", "")}, 3, 3};
    EXPECT_EQ(inner(XHSCards::pageHTML(ending, "t", XHSStyle{}, true)),
              "<div class=\"ending\"><p>谢谢 &amp; 再见</p></div>");
}

TEST(XHSCards, SizesTheCoverTitleAndNumbersEveryCardOnlyWhenAsked) {
    auto cover = [](const std::string& title, bool numbers) {
        return XHSCards::pageHTML({XHSPage::Role::cover, {}, 1, 7}, title, XHSStyle{}, numbers);
    };
    // The steps lie at 8 and 14 characters: eight still get 96px, fourteen 72px, and the fifteenth
    // brings the title down to 56px. Characters are counted as a reader sees them. The eight emoji
    // families further down are 40 code points, which would give 56px if code points were counted.
    EXPECT_NE(cover("", true).find("<h1 style=\"font-size: 96px\"></h1>"), std::string::npos);
    EXPECT_NE(cover(repeat("字", 8), true).find("font-size: 96px"), std::string::npos);
    EXPECT_NE(cover(repeat("字", 14), true).find("font-size: 72px"), std::string::npos);
    EXPECT_NE(cover(repeat("字", 15), true).find("font-size: 56px"), std::string::npos);
    // An emoji family is one character.
    EXPECT_NE(cover(repeat("👨‍👩‍👧", 8), true).find("font-size: 96px"), std::string::npos);
    EXPECT_NE(cover("t", true).find("<div class=\"footer\">1/7</div>"), std::string::npos);
    // Without numbers the footer element stays and is merely empty, so the markup has the same
    // shape either way and `inner` still finds the end of the body.
    EXPECT_NE(cover("t", false).find("<div class=\"footer\"></div>"), std::string::npos);
    EXPECT_NE(XHSCards::pageHTML(contentPage({}), "t", XHSStyle{}, true).find("<div class=\"footer\">2/3</div>"),
              std::string::npos);
}

TEST(XHSCards, ThemeValuesThatCouldLeaveTheirDeclarationFallBackToTheBuiltInOnes) {
    struct Case {
        std::string value;
        bool kept;
    };
    // The refused values hold a semicolon, a brace, an angle bracket, a backslash, an at sign or
    // url( in any mix of cases. Quotes, commas and the parentheses of rgb() must pass, or ordinary
    // font lists and colours would be lost.
    const Case cases[] = {
        {"#c0392b", true},
        {"rgb(192, 57, 43)", true},
        {"\"Noto Sans CJK SC\", 'Noto Serif', sans-serif", true},
        {"red; } </style><script>alert(1)</script><style>", false},
        {"red</style>", false},
        {"red >", false},
        {"red } body { color: blue", false},
        {"red; background-image: x", false},
        {"\\72 ed", false},
        {"@import", false},
        {"url(https://example.com/x.png)", false},
        {"URL(https://example.com/x.png)", false},
        {"Url(x)", false},
    };
    const XHSStyle builtin;
    const XHSPage cover{XHSPage::Role::cover, {}, 1, 1};
    for (const auto& [value, kept] : cases) {
        // All six values of the theme are set to the same text, so one count over the page covers
        // every place where a theme value is written.
        XHSStyle theme{value, value, value, value, value, value};
        auto page = XHSCards::pageHTML(cover, "t", theme, true);
        if (kept) {
            // The accent is written three times (h2 colour, quote bar, cover mark) and the muted
            // colour twice (cell border, footer). The page background, text colour, font list and
            // code background come once each: 3 + 2 + 4 = 9. A new use of a theme value in the
            // stylesheet changes this number.
            EXPECT_EQ(occurrences(page, value), 9u) << value;  // each of the six values, accent and muted more
        } else {
            // Comparing with the whole built-in page shows that a refused value is replaced
            // entirely and that no part of it is left in the stylesheet.
            EXPECT_EQ(page, XHSCards::pageHTML(cover, "t", builtin, true)) << value;
        }
    }
    // Each value is judged on its own.
    XHSStyle mixed;
    mixed.accent = "#c0392b";
    mixed.background = "url(x)";
    auto page = XHSCards::pageHTML(cover, "t", mixed, true);
    // The accent keeps its three places although the background beside it was refused and went
    // back to #ffffff.
    EXPECT_EQ(occurrences(page, "#c0392b"), 3u);
    EXPECT_EQ(occurrences(page, "background: #ffffff;"), 1u);
}

TEST(XHSCards, CutsTitleBodyAndTagsToTheirLimitsWithANoticeEach) {
    CardRun run;
    PublishOptions options;
    options.titleLimit = 20;
    options.bodyLimit = 1000;
    options.tagLimit = 2;
    std::string title = repeat("题", 25);
    // The document has no blocks, so this text is the only source of both the post's body and the
    // cards. Its 1500 characters are over the limit of 1000, which applies to the post but not to
    // the cards.
    std::string body = repeat("字", 1500);
    auto output = run.write(documentWith("原标题", {}), options, {title}, body, std::vector<std::string>{"a", "b", "c"}, true);

    EXPECT_EQ(output.title, repeat("题", 20));
    // The list of candidates keeps the full 25 characters; the cut is made only on the title that
    // was chosen.
    EXPECT_EQ(output.titles, std::vector<std::string>{title});
    EXPECT_EQ(output.body, repeat("字", 1000));
    EXPECT_EQ(output.tags, (std::vector<std::string>{"a", "b"}));
    // The text is put together from the parts already cut, with an empty line between them and a
    // hash before each tag.
    EXPECT_EQ(output.text, repeat("题", 20) + "\n\n" + repeat("字", 1000) + "\n\n#a #b");
    EXPECT_EQ(output.notices, (std::vector<std::string>{"标题超过 20 个字，已截断。", "正文超过 1000 个字，已截断。",
                                                        "话题超过 2 个，已去掉多余的。"}));
    // The cover shows the cut title in the smallest type; the cards carry the whole body.
    EXPECT_NE(output.html.find("<h1 style=\"font-size: 56px\">" + repeat("题", 20) + "</h1>"), std::string::npos);
    // The cover can be counted along with the rest, since its title is made of another character
    // and adds nothing to the sum.
    size_t shown = 0;
    for (const auto& page : run.renderer.pages) shown += occurrences(inner(page), "字");
    EXPECT_EQ(shown, 1500u);

    // Within the limits nothing is cut and nothing is said.
    auto within = run.write(documentWith("短标题", {}), options, {}, std::nullopt, std::vector<std::string>{"a", "b"});
    // Two tags are exactly the limit of 2, so reaching a limit is no reason for a notice; only
    // going over it is.
    EXPECT_EQ(within.title, "短标题");
    EXPECT_TRUE(within.notices.empty());
}

TEST(XHSCards, TagsComeOutWithOneHashWhateverTheyStartedWith) {
    CardRun run;
    auto output = run.write(documentWith("t", {}), {}, {}, std::nullopt,
                            std::vector<std::string>{"#读书", "##笔记", "生活", "#"});
    // All leading hashes are taken off, so "##笔记" becomes "笔记". The tag "#" has nothing left after
    // that and is dropped rather than kept as an empty tag.
    EXPECT_EQ(output.tags, (std::vector<std::string>{"读书", "笔记", "生活"}));
    // The body is empty and leaves no gap of its own: one empty line stands between the title and
    // the tags, not two.
    EXPECT_EQ(output.text, "t\n\n#读书 #笔记 #生活");
}

TEST(XHSCards, TakesTheDocumentsOwnTextsUnlessARewriteReplacesThem) {
    CardRun run;
    auto document = documentWith("笔记标题", {publishBlock(Kind::paragraph, "第一段", ""), publishBlock(Kind::paragraph, "第二段", "")},
                                 {"读书"});
    auto own = run.write(document);
    EXPECT_EQ(own.title, "笔记标题");
    // With no rewrite the document's title is the single candidate, so `titles` is not empty even
    // then.
    EXPECT_EQ(own.titles, std::vector<std::string>{"笔记标题"});
    EXPECT_EQ(own.body, "第一段\n\n第二段");
    EXPECT_EQ(own.tags, std::vector<std::string>{"读书"});
    EXPECT_EQ(own.text, "笔记标题\n\n第一段\n\n第二段\n\n#读书");
    EXPECT_TRUE(own.files.empty());
    EXPECT_TRUE(own.posts.empty());
    EXPECT_TRUE(run.renderer.pages.empty());

    // A passed empty tag list counts; a choice names one of the candidates.
    PublishOptions options;
    // Choices count from 0, so 2 picks the third candidate.
    options.choice = 2;
    auto rewritten = run.write(document, options, {"一", "二", "三"}, "新正文", std::vector<std::string>{});
    EXPECT_EQ(rewritten.title, "三");
    EXPECT_EQ(rewritten.titles, (std::vector<std::string>{"一", "二", "三"}));
    EXPECT_EQ(rewritten.body, "新正文");
    EXPECT_TRUE(rewritten.tags.empty());
    // The passed empty tag list replaces the document's tag, and the text ends after the body with
    // no trailing blank lines.
    EXPECT_EQ(rewritten.text, "三\n\n新正文");
    // A choice past either end takes the nearest candidate and says which, also when there is one title,
    // or only the document's own.
    struct Choice {
        int64_t choice;
        std::vector<std::string> titles;
        std::string chosen, notice;
    };
    // The choice is clamped into the list: 5 with three titles gives index 2, and -1 gives index
    // 0. Without candidates a choice that is too high gets its own wording, because there was no
    // list to choose from, while a negative one reads the same as with a list. Choice 0 without
    // candidates is the default case and must stay silent.
    for (const auto& c : {Choice{5, {"一", "二", "三"}, "三", "候选标题只有 3 个，封面用了最后一个「三」。"},
                          Choice{-1, {"一", "二"}, "一", "候选标题从 0 数起，封面用了第一个「一」。"},
                          Choice{3, {"唯一"}, "唯一", "候选标题只有 1 个，封面用了它「唯一」。"},
                          Choice{7, {}, "笔记标题", "没有 AI 改写给出的候选标题，封面用了笔记的标题「笔记标题」。"},
                          Choice{-2, {}, "笔记标题", "候选标题从 0 数起，封面用了第一个「笔记标题」。"},
                          Choice{0, {}, "笔记标题", ""},
                          Choice{1, {"一", "二"}, "二", ""}}) {
        options.choice = c.choice;
        auto clamped = run.write(document, options, c.titles);
        EXPECT_EQ(clamped.title, c.chosen) << c.choice;
        EXPECT_EQ(clamped.notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice})
            << c.choice;
    }

    // Nothing at all: the cover alone, with an empty title in the largest type, and no post text.
    auto empty = run.write(documentWith("", {}), {}, {}, std::nullopt, std::nullopt, true);
    // No blocks means no content card, so the cover is the only file.
    EXPECT_EQ(empty.files.size(), 1u);
    EXPECT_EQ(empty.text, "");
    EXPECT_NE(empty.html.find("<h1 style=\"font-size: 96px\"></h1>"), std::string::npos);
}

// The post shows its title above the body and the cover shows it before the cards, so a note that opens
// with its title as a heading does not say it twice; a heading that is another text, or comes later, is
// body like any other.
TEST(XHSCards, ThePostAndTheCardsSayTheTitleOnce) {
    struct Case {
        const char* name;
        std::vector<PublishBlock> blocks;
        std::string body;
        std::string firstCard;
    };
    // The first heading has spaces around it and still counts as the title, so the two are
    // compared without outer spaces. In the other cases the heading stays both in the post's body
    // and on the card, where level 1 is written as h2 like the others.
    const Case cases[] = {
        {"title heading first",
         {publishBlock(Kind::heading, " 周末菜谱 ", "", 1), publishBlock(Kind::paragraph, "正文", "")}, "正文",
         "<p>正文</p>"},
        {"another heading first",
         {publishBlock(Kind::heading, "材料", "", 2), publishBlock(Kind::paragraph, "正文", "")}, "材料\n\n正文",
         "<h2>材料</h2>\n<p>正文</p>"},
        {"title heading later",
         {publishBlock(Kind::paragraph, "正文", ""), publishBlock(Kind::heading, "周末菜谱", "", 1)}, "正文\n\n周末菜谱",
         "<p>正文</p>\n<h2>周末菜谱</h2>"},
    };
    for (const auto& c : cases) {
        // A new run for each case, because the checks below need page 0 to be this case's cover
        // and page 1 its first content card.
        CardRun run;
        auto output = run.write(documentWith("周末菜谱", c.blocks, {"菜谱"}), {}, {}, {}, {}, true);
        EXPECT_EQ(output.body, c.body) << c.name;
        EXPECT_EQ(output.text, "周末菜谱\n\n" + c.body + "\n\n#菜谱") << c.name;
        ASSERT_EQ(run.renderer.pages.size(), 2u) << c.name;
        EXPECT_EQ(inner(run.renderer.pages[1]), "<div class=\"content\">" + c.firstCard + "</div>") << c.name;
    }
}

// A second, shorter run into the folder, of this note or another, replaces the first cards of the first
// run and says so; it removes nothing: the later cards of the first run, cards the user has changed or
// set read-only since, files that only look like cards and everything else stay, and the run names the
// cards it leaves after its own.
TEST(XHSCards, AShorterRunLeavesTheLaterCardsOfAnEarlierRunAndSaysSo) {
    ScratchFolder scratch("cards");
    auto folder = scratch.path() / "out";
    FakeRenderer renderer;
    // The renderer is shared by the three runs, so their cards are numbered on: the first draws
    // cards 1 to 6, the second 7 and 8, the third 9 to 14. That is why 02.png holds "card 8" after
    // the second run and 06.png "card 14" after the third. The number of cards asked for includes
    // the cover.
    auto run = [&](size_t cards) {
        return PublishKit::exportDocument(noteOfCards(cards), PublishPlatform::xhs,
                                          {.directory = folder, .renderCards = true, .renderer = &renderer});
    };
    auto first = run(6);
    ASSERT_EQ(first.files.size(), 6u);
    EXPECT_EQ(first.files.front(), folder / "01.png");
    EXPECT_EQ(first.files.back(), folder / "06.png");
    EXPECT_EQ(readBack(folder / "06.png"), "card 6");
    EXPECT_EQ(first.html, renderer.pages.front());
    EXPECT_TRUE(first.notices.empty());

    std::ofstream(folder / "05.png") << "changed by the user";
    std::filesystem::permissions(folder / "04.png", std::filesystem::perms(0444));
    // Apart from 100.png, none of these counts as a card name: the number is padded to two digits
    // and the extension is lower case. 100.png is what a hundredth card would be called, so the
    // notices count it.
    for (const char* name : {"notes.txt", "7.png", "007.png", "cover.png", "08.PNG", "100.png"})
        std::ofstream(folder / name) << "other";
    // A folder with a card's name: it must survive the run and is not counted among the files left
    // behind.
    std::filesystem::create_directory(folder / "09.png");
    auto second = run(2);
    EXPECT_EQ(second.files, (std::vector<std::filesystem::path>{folder / "01.png", folder / "02.png"}));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{".quorvel-publish.json", "01.png", "02.png", "03.png", "04.png", "05.png",
                                           "06.png", "notes.txt", "7.png", "007.png", "cover.png", "08.PNG", "09.png",
                                           "100.png"}));
    EXPECT_EQ(readBack(folder / "02.png"), "card 8");
    EXPECT_EQ(readBack(folder / "03.png"), "card 3");
    EXPECT_EQ(readBack(folder / "04.png"), "card 4");
    EXPECT_EQ(readBack(folder / "05.png"), "changed by the user");
    EXPECT_EQ(readBack(folder / "06.png"), "card 6");
    // Guards the index below, which would wrap round to a huge number with fewer than two notices.
    // The notice about replaced files comes before the one about files left.
    ASSERT_GE(second.notices.size(), 2u);
    EXPECT_EQ(second.notices[second.notices.size() - 2], "“01.png”等 2 个文件是 Quorvel 之前写的，这次换成了新写的。");
    // The five are 03.png to 06.png and 100.png. A file counts by its name here, so the one the
    // user changed and the read-only one are included.
    EXPECT_EQ(second.notices.back(), "“03.png”等 5 个文件不是这一次写的，留着没有删；这一次的卡片只到 02.png。");

    // The earlier cards left stay its own: a longer run replaces them again.
    std::filesystem::permissions(folder / "04.png", std::filesystem::perms(0644));
    std::filesystem::remove(folder / "05.png");
    auto third = run(6);
    EXPECT_EQ(third.files.size(), 6u);
    EXPECT_EQ(readBack(folder / "06.png"), "card 14");
    EXPECT_EQ(third.notices.back(), "“100.png”不是这一次写的，留着没有删；这一次的卡片只到 06.png。");
}

// A run stopped at shut-down keeps the cards it finished only where there are no cards yet. Into a
// folder that holds an earlier set it keeps none: its first cards with the rest of that set would pass
// for one post, and the earlier set is the user's to keep whole.
TEST(XHSCards, AStoppedRunLeavesAnEarlierSetAsItWas) {
    ScratchFolder scratch("cards");
    auto folder = scratch.path() / "out";
    struct StoppingRenderer : FakeRenderer {
        std::stop_source stop;
        size_t stopAt = 0;
        std::string png(const std::string& html, int width, int height) override {
            // `stopAt` counts cards over all runs of this renderer, and 0 never matches. The stop
            // is asked for before the card is drawn, yet the card is still returned, so it counts
            // as finished: stopping at 2 gives two finished cards.
            if (pages.size() + 1 == stopAt) stop.request_stop();
            return FakeRenderer::png(html, width, height);
        }
    } renderer;
    auto run = [&](size_t cards) {
        // The tokens are taken anew on each call, so a run follows whichever stop source the
        // renderer holds at that moment.
        return PublishKit::exportDocument(
            noteOfCards(cards), PublishPlatform::xhs,
            // The quit ends the client's connection as well, which must not pass for the client leaving.
            {.directory = folder, .renderCards = true, .renderer = &renderer, .stop = renderer.stop.get_token(),
             .cancel = renderer.stop.get_token()});
    };
    using Files = std::map<std::string, std::optional<std::string>>;
    auto contents = [&] {
        Files files;
        // The export's own record file is left out, so that the comparisons cover only the cards
        // and the user's files.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename() != ".quorvel-publish.json") files[entry.path().filename()] = readBack(entry.path());
        return files;
    };

    // Into a folder of the user's other files, the finished cards stay.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "the user's";
    renderer.stopAt = 2;
    EXPECT_EQ(failureOf([&] { run(4); }),
              "WRITE_FAILED: Quorvel 正在退出，卡片只写好了 2 张，共 4 张。写好的这 2 张留在了“" + folder.string() + "”里。");
    EXPECT_EQ(contents(), (Files{{"01.png", "card 1"}, {"02.png", "card 2"}, {"notes.txt", "the user's"}}));

    // A stop that was requested can't be taken back, so a new source is needed before a run can
    // finish again.
    renderer.stop = {};
    renderer.stopAt = 0;
    ASSERT_EQ(run(9).files.size(), 9u);  // cards 3 to 11
    Files earlier = contents();
    std::ofstream(folder / "09.png") << "changed by the user";
    // The hand-made change is entered in the expected state as well, since it must survive the
    // stopped run like the untouched cards.
    earlier["09.png"] = "changed by the user";

    // Two cards of the first run and nine of the second make 11, so the 14th is the third of this
    // run. At that point the new 01.png to 03.png must not have taken the place of the earlier
    // ones.
    renderer.stopAt = 14;  // the third card of a shorter run
    EXPECT_EQ(failureOf([&] { run(4); }), "WRITE_FAILED: Quorvel 正在退出，卡片只写好了 3 张，共 4 张。"
                                          "这 3 张没有留下：文件夹里原有的卡片保持原样。");
    EXPECT_EQ(contents(), earlier);

    // Still shutting down: the next run finishes no card.
    EXPECT_EQ(failureOf([&] { run(4); }), "WRITE_FAILED: Quorvel 正在退出，卡片只写好了 0 张，共 4 张。");
    EXPECT_EQ(contents(), earlier);
}

TEST(XHSCards, TheFirstRenderFailureEndsTheRunAndKeepsTheCardsBeforeIt) {
    ScratchFolder folder("cards");
    // Fails on the second card, which is this note's only content card after the cover.
    FakeRenderer renderer(2);
    // This name lies beyond the run's two cards. A failed run must not clear it away.
    std::ofstream(folder.path() / "03.png") << "earlier";
    auto document = documentWith("t", {publishBlock(Kind::paragraph, "正文", "")}, {});
    try {
        XHSCards::write(document, {}, folder.path(), std::nullopt, {}, std::nullopt, std::nullopt, true, &renderer);
        FAIL() << "a failed card ended no run";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, CardSnapshot::renderError());
    }
    // Each card is written as soon as it is drawn, so the cover is already in the folder when the
    // next card fails.
    EXPECT_EQ(readBack(folder.path() / "01.png"), "card 1");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "02.png"));
    EXPECT_EQ(readBack(folder.path() / "03.png"), "earlier");
}

TEST(XHSCards, AOneLineNoteOfAMegabyteGivesTheFirstEighteenCardsAndSaysHowMuchIsLeft) {
    CardRun run;
    // A letter as wide as a Chinese character, so that a card holds as many.
    auto document = documentWith("长", {publishBlock(Kind::paragraph, repeat("W", 1 << 20), "")});
    PublishOptions options;
    // Asks for an ending card that finds no room: the limit of 18 is used up by the cover and 17
    // content cards, and the last page drawn holds note text.
    options.ending = "谢谢";
    auto output = run.write(document, options, {}, std::nullopt, std::nullopt, true);
    ASSERT_EQ(output.files.size(), 18u);
    EXPECT_EQ(output.files.back(), run.folder.path() / "18.png");
    EXPECT_NE(run.renderer.pages.back().find("<div class=\"footer\">18/18</div>"), std::string::npos);
    // The cards hold the note's first 17 × 374 characters.
    for (size_t i = 1; i < run.renderer.pages.size(); ++i)
        EXPECT_EQ(inner(run.renderer.pages[i]), "<div class=\"content\"><p>" + repeat("W", 374) + "</p></div>");
    // 17 × 374 = 6358 characters are shown, and 1048576 - 6358 = 1042218 are reported as left out.
    // The dropped ending is not part of that number.
    EXPECT_EQ(output.notices.back(), fmt::format("卡片超过 18 张，后面 {} 个字没有放进卡片。", (1 << 20) - 17 * 374));
}

// The quit ends the browser while it lays the page out: the client hears of the quit, not of a browser
// that did not start.
TEST(XHSCards, ARunStoppedWhileTheCardsAreLaidOutSaysSo) {
    ScratchFolder folder("cards");
    struct StoppedInLayout : FakeRenderer {
        std::stop_source stop;
        bool layOut(const std::string&, int, int, const std::function<void(const Script&)>&) override {
            // The stop has to be requested before the throw, so that the run can see it when the
            // browser's error arrives and report the stop instead of passing that error on.
            stop.request_stop();
            throw VelloranError{"INVALID_ARGUMENT", "卡片没有渲染出来。画卡片用的浏览器 Chromium 没有启动起来，请稍后再试。"};
        }
    } renderer;
    try {
        XHSCards::write(documentWith("t", {publishBlock(Kind::paragraph, "正文", "")}), {}, folder.path(), std::nullopt,
                        {}, std::nullopt, std::nullopt, true, &renderer, renderer.stop.get_token());
        FAIL() << "a stopped run went on";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, (VelloranError{"WRITE_FAILED", "Quorvel 正在退出，卡片还没有排好版，一张也没有写。"}));
    }
    // All cards are laid out before the first is drawn, so a stop at this stage leaves not even a
    // cover.
    EXPECT_TRUE(renderer.pages.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(XHSCards, ARunThatIsStoppedEndsBeforeItsNextCardAndKeepsTheCardsWritten) {
    ScratchFolder folder("cards");
    // Stopped while the third card is drawn, as shutting down does.
    struct StoppingRenderer : FakeRenderer {
        std::stop_source stop;
        std::string png(const std::string& html, int width, int height) override {
            // Two pages are already kept when the third card is asked for. That card is still
            // drawn and written; the stop takes effect before the fourth.
            if (pages.size() == 2) stop.request_stop();
            return FakeRenderer::png(html, width, height);
        }
    } renderer;
    // By the stylesheet a block of 13 lines is 13 × 48 + 24 = 648px high. Two of them with the
    // 18px gap need 1314px, more than the 1260px between the page's paddings, so each block gets a
    // card of its own: five and the cover make six.
    std::vector<PublishBlock> blocks(5, publishBlock(Kind::code, repeat("x\n", 13), ""));
    try {
        XHSCards::write(documentWith("t", blocks), {}, folder.path(), std::nullopt, {}, std::nullopt, std::nullopt,
                        true, &renderer, renderer.stop.get_token());
        FAIL() << "a stopped run went on";
    } catch (const VelloranError& error) {
        // Called directly, the write reports only the count. The sentence on what became of the
        // finished cards appears in the runs through the export above.
        EXPECT_EQ(error, (VelloranError{"WRITE_FAILED", "Quorvel 正在退出，卡片只写好了 3 张，共 6 张。"}));
    }
    EXPECT_EQ(renderer.pages.size(), 3u);
    EXPECT_EQ(readBack(folder.path() / "03.png"), "card 3");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "04.png"));
}
