/*
 * Checks what PublishDoc::make turns a note into: a flat list of blocks holding plain text and
 * html side by side, plus a title, tags, a source address and a post body. Most tests build a
 * small note with the support helpers, run it through make with a link style, and compare the
 * outcome with literals written out in full. Text, html and address ranges are checked together
 * because they must agree: escaping changes only the html, while the ranges count positions in the
 * text. Tags take a path of their own, leaving the blocks but staying in the post body and the tag
 * list. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "PublishKit/PublishDoc.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Kind = PublishBlock::Kind;

namespace {

// Runs a single block through the whole of make and hands back only the blocks, so the title "t"
// never enters a comparison. The result may hold no block, one or several.
std::vector<PublishBlock> rendered(const Block& block, WeChatLinkStyle links = WeChatLinkStyle::inlined) {
    PublishOptions options;
    options.linkStyle = links;
    return PublishDoc::make(note("t", {block}), options).blocks;
}

PublishBlock paragraphBlock(std::string text, std::string html) {
    return publishBlock(Kind::paragraph, std::move(text), std::move(html));
}

// The stretches of the text that the ranges mark.
std::vector<std::string> marked(const std::string& text, const std::vector<TextRange>& ranges) {
    // Offsets and lengths count bytes, as substr does, so a range that cuts into a multi-byte
    // character shows up as a wrong string. An offset past the end throws and fails the test.
    std::vector<std::string> out;
    for (const auto& range : ranges) out.push_back(text.substr(range.offset, range.length));
    return out;
}

}  // namespace

TEST(PublishDoc, RendersEachBlockKind) {
    struct Case {
        const char* name;
        Block block;
        // A list, because one source block may vanish, stay one block, or be flattened into
        // several.
        std::vector<PublishBlock> expected;
    };
    // Cells are joined by " | " and rows by a line feed, and an empty cell keeps its separator:
    // the second row, "c" and nothing, gives "c | ". The block's own html stays empty, since a
    // table carries its html cell by cell.
    PublishBlock table = publishBlock(Kind::table, "a | <b>\nc | ", "");
    table.cellText = {{"a", "<b>"}, {"c", ""}};
    table.cellHTML = {{"<strong>a</strong>", "&lt;b&gt;"}, {"c", ""}};
    // The ranges have the shape of the cells even without a link: two rows of two empty lists. The
    // cell at a row and column is found at the same indexes in all three grids.
    table.cellAddresses = {{{}, {}}, {{}, {}}};
    PublishBlock picture = publishBlock(Kind::image, "cat.jpg", "cat.jpg");
    picture.imagePath = webImage;
    picture.imageName = "cat.jpg";
    // Lists become one paragraph per item, with the marker written into text and html alike and
    // one U+3000 of indent per level, so a checklist item at level 2 starts with two. Numbering
    // restarts in each child list. An empty heading still makes a block, but an empty quote, a
    // table without rows and a paragraph of tags alone make none. A quote hands its kind to what
    // it holds, except code, which stays code.
    const Case cases[] = {
        {"heading keeps its level", heading(3, "H"), {publishBlock(Kind::heading, "H", "H", 3)}},
        {"empty heading", HeadingBlock{2, {}}, {publishBlock(Kind::heading, "", "", 2)}},
        {"paragraph of tags only", ParagraphBlock{{TagInline{"x"}}}, {}},
        {"styles nest u, s, em, strong",
         ParagraphBlock{{text("a&b", Style{true, true, true, true}), text(" "), text("c", Style{.bold = true, .underline = true})}},
         {paragraphBlock("a&b c", "<u><s><em><strong>a&amp;b</strong></em></s></u> <u><strong>c</strong></u>")}},
        {"note link and inline attachment",
         ParagraphBlock{{NoteLinkInline{"<其他>", NoteRef{"U"}}, AttachmentInline{Attachment{"A", "public.png", {}, {}}}}},
         {paragraphBlock("<其他>", "&lt;其他&gt;")}},
        {"numbered list counts again in children",
         ListBlock{ListKind::numbered, {item("first", {item("child")}), item("second")}},
         {paragraphBlock("1. first", "1. first"), paragraphBlock("\u30001. child", "\u30001. child"),
          paragraphBlock("2. second", "2. second")}},
        {"children of another kind keep their own markers",
         ListBlock{ListKind::numbered, {ListItem{{text("first")}, {item("dot", {item("deeper")})}, ListKind::bullet}}},
         {paragraphBlock("1. first", "1. first"), paragraphBlock("\u3000\u2022 dot", "\u3000\u2022 dot"),
          paragraphBlock("\u3000\u3000\u2022 deeper", "\u3000\u3000\u2022 deeper")}},
        {"dashed list", ListBlock{ListKind::dashed, {item("")}}, {paragraphBlock("\u2022 ", "\u2022 ")}},
        {"checklist", ChecklistBlock{{check(true, "done", 2), check(false, "", 0)}},
         {paragraphBlock("\u3000\u3000\u2611 done", "\u3000\u3000\u2611 done"), paragraphBlock("\u2610 ", "\u2610 ")}},
        {"code escaped in html only", CodeBlock{"a<b &\nc"}, {publishBlock(Kind::code, "a<b &\nc", "a&lt;b &amp;\nc")}},
        {"quote flattens and keeps code",
         QuoteBlock{{heading(2, "Q"), ListBlock{ListKind::bullet, {item("i")}}, CodeBlock{"x"},
                     QuoteBlock{{paragraph("deep")}}}},
         {publishBlock(Kind::quote, "Q", "Q", 2), publishBlock(Kind::quote, "\u2022 i", "\u2022 i"),
          publishBlock(Kind::code, "x", "x"), publishBlock(Kind::quote, "deep", "deep")}},
        {"empty quote", QuoteBlock{{}}, {}},
        {"table", TableBlock{{{{text("a", bold)}, {text("<b>")}}, {{text("c")}, {}}}}, {table}},
        {"table without rows", TableBlock{{}}, {}},
        {"web image", image(webImage, "cat.jpg"), {picture}},
        {"attachment", AttachmentBlock{Attachment{"ID", "com.adobe.pdf", "a<b>.pdf", {}}},
         {paragraphBlock("附件：a<b>.pdf", "附件：a&lt;b&gt;.pdf")}},
        {"divider", DividerBlock{}, {publishBlock(Kind::divider, "", "")}},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.block), c.expected) << c.name;
}

TEST(PublishDoc, NamesImages) {
    struct Case {
        Attachment attachment;
        std::string name;
    };
    const Case cases[] = {
        {{"ID", "public.png", "dir/photo.png", "/x/other.png"}, "photo.png"},
        {{"ID", "public.png", "", "/x/other.png"}, "other.png"},
        {{"ID", "public.png", std::nullopt, "https://a.com/b.png"}, "ID"},
        {{"", "public.png", std::nullopt, "https://a.com/b.png"}, "图片"},
        // The last part of a data address is a piece of its payload, not a name.
        {{"", "public.data", std::nullopt, "data:image/png;base64,ab/cd"}, "图片"},
        {{"ID", "public.png", std::nullopt, ""}, "ID"},
    };
    for (const auto& c : cases) EXPECT_EQ(PublishDoc::imageName(c.attachment), c.name) << c.name;
    auto blocks = rendered(image("https://a.com/b.png"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].imagePath, "https://a.com/b.png");
    // An image without a path still makes a block, with the path left unset, so a writer must be
    // ready for an image block that has no source.
    EXPECT_EQ(rendered(image(std::nullopt))[0].imagePath, std::nullopt);
}

TEST(PublishDoc, LinksInlineOrAsFootnotesInDocumentOrder) {
    // The same address stands in the table and in the paragraph on purpose of the numbering: equal
    // addresses are not merged, so they become notes 1 and 3.
    Blocks body{TableBlock{{{{LinkInline{"表", "https://t.example"}}}}},
                ParagraphBlock{{LinkInline{"A&B", "https://a.example/?x=1&y=2"}, LinkInline{"再", "https://t.example"}}},
                ListBlock{ListKind::numbered, {ListItem{{text("见"), LinkInline{"列", "https://l.example"}}}}}};
    PublishOptions options;
    options.linkStyle = WeChatLinkStyle::footnote;
    auto doc = PublishDoc::make(note("t", body), options);
    ASSERT_EQ(doc.blocks.size(), 4u);
    // Numbers run on through the whole document, table cells included, so the cell takes 1 and the
    // paragraph after it starts at 2.
    EXPECT_EQ(doc.blocks[0].cellText, (std::vector<std::vector<std::string>>{{"表[1]"}}));
    EXPECT_EQ(doc.blocks[1].text, "A&B[2]再[3]");
    // In this style the paragraph shows only the numbers, so it has no address to mark; the ranges
    // move to the footnote paragraph with the addresses.
    EXPECT_TRUE(doc.blocks[1].addresses.empty());
    // The footnotes are one extra paragraph behind the three body blocks.
    const auto& footnotes = doc.blocks[3];
    EXPECT_EQ(footnotes.text, "[1] 表（https://t.example）\n[2] A&B（https://a.example/?x=1&y=2）\n[3] 再（https://t.example）"
                              "\n[4] 列（https://l.example）");
    EXPECT_EQ(footnotes.html, "[1] 表（https://t.example）<br>[2] A&amp;B（https://a.example/?x=1&amp;y=2）<br>"
                              "[3] 再（https://t.example）<br>[4] 列（https://l.example）");
    // The ranges fit the text and not the html: the "&" in the second address is one byte here but
    // five as "&amp;", which would shift everything after it.
    EXPECT_EQ(marked(footnotes.text, footnotes.addresses),
              (std::vector<std::string>{"https://t.example", "https://a.example/?x=1&y=2", "https://t.example",
                                        "https://l.example"}));

    options.linkStyle = WeChatLinkStyle::inlined;
    doc = PublishDoc::make(note("t", body), options);
    // With the addresses inline there is nothing to gather, so no fourth block is added.
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.blocks[1].html, "A&amp;B（https://a.example/?x=1&amp;y=2）再（https://t.example）");
    EXPECT_EQ(marked(doc.blocks[1].text, doc.blocks[1].addresses),
              (std::vector<std::string>{"https://a.example/?x=1&y=2", "https://t.example"}));
    // A link in a cell is marked relative to that cell's own text, not to the joined text of the
    // table.
    EXPECT_EQ(marked(doc.blocks[0].cellText[0][0], doc.blocks[0].cellAddresses[0][0]),
              std::vector<std::string>{"https://t.example"});
    EXPECT_EQ(doc.blocks[2].text, "1. 见列（https://l.example）");
    // The range must count the list marker too: "1. " takes 3 bytes and "见", "列" and "（" 3 each in
    // UTF-8, so the address starts at 12 and is 17 long.
    EXPECT_EQ(marked(doc.blocks[2].text, doc.blocks[2].addresses), std::vector<std::string>{"https://l.example"});
}

// A link whose text is its own address shows it once, and makes no footnote.
TEST(PublishDoc, AutolinksShowTheirAddressOnce) {
    const std::string address = "https://example.org/a?b=1&c=2";
    Blocks body{ParagraphBlock{{text("见 "), LinkInline{address, address}, text("。")}}};
    for (auto style : {WeChatLinkStyle::inlined, WeChatLinkStyle::footnote}) {
        PublishOptions options;
        options.linkStyle = style;
        auto doc = PublishDoc::make(note("t", body), options);
        ASSERT_EQ(doc.blocks.size(), 1u) << toString(style);
        EXPECT_EQ(doc.blocks[0].text, "见 " + address + "。") << toString(style);
        EXPECT_EQ(doc.blocks[0].html, "见 https://example.org/a?b=1&amp;c=2。") << toString(style);
        // The address is marked in the paragraph in both styles, unlike that of an ordinary link,
        // which footnote style moves out of the body.
        EXPECT_EQ(marked(doc.blocks[0].text, doc.blocks[0].addresses), std::vector<std::string>{address});
        // Without tags the two bodies have nothing to differ in.
        EXPECT_EQ(doc.postBody, doc.plainBody());
    }
}

// A post carries the tags where the note has them, a line of tags alone too; the other writers' texts
// stay without them.
TEST(PublishDoc, PostBodyKeepsTheTagsInPlace) {
    Blocks body{paragraph("正文"),
                ParagraphBlock{{TagInline{"效率工具"}, text(" "), TagInline{"#笔记#"}, text(" … 关注 @notes_team")}},
                ParagraphBlock{{TagInline{"单独"}}}, ParagraphBlock{{TagInline{"##"}}},
                ListBlock{ListKind::bullet, {ListItem{{text("项 "), TagInline{"列表"}}}}},
                TableBlock{{{{text("格")}, {TagInline{"表格"}}}}}};
    auto doc = PublishDoc::make(note("t", body), {});
    // The blanks around the removed tags go with them, so the second paragraph starts at "…" and
    // the list item ends at "项". The table keeps its separator although the tag was all its last
    // cell held.
    EXPECT_EQ(doc.plainBody(), "正文\n\n… 关注 @notes_team\n\n• 项\n\n格 | ");
    // Tags are written with one leading "#" whatever they came with: "#笔记#" becomes "#笔记", and
    // "##", which has nothing between its marks, leaves no line at all.
    EXPECT_EQ(doc.postBody, "正文\n\n#效率工具 #笔记 … 关注 @notes_team\n\n#单独\n\n• 项 #列表\n\n格 | #表格");
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"效率工具", "笔记", "单独", "列表", "表格"}));
    EXPECT_EQ(doc.blocks.size(), 4u);  // the line of one tag alone is no block
}

// A tag taken out of running text leaves one blank between the words around it, and none at the edge
// of a line or before punctuation; words it did not separate stay apart, and the post keeps it.
TEST(PublishDoc, TagsLeaveRunningTextWithoutStrayBlanks) {
    struct Case {
        const char* name;
        Inlines inlines;
        std::string text;
        std::string html;
    };
    const Case cases[] = {
        {"between words", {text("今天 "), TagInline{"菜谱"}, text(" 做了")}, "今天 做了", "今天 做了"},
        {"several in a row", {text("a "), TagInline{"x"}, text(" "), TagInline{"y"}, text("\u3000b")}, "a b", "a b"},
        {"glued on the left", {text("今天"), TagInline{"菜谱"}, text(" 做了")}, "今天 做了", "今天 做了"},
        {"no blank anywhere", {text("a"), TagInline{"x"}, text(" "), TagInline{"y"}, text("b")}, "a b", "a b"},
        {"line start", {TagInline{"x"}, text(" 开头")}, "开头", "开头"},
        {"line end", {text("结尾 "), TagInline{"x"}}, "结尾", "结尾"},
        {"before punctuation", {text("好吃 ", Style{.bold = true}), TagInline{"x"}, text("。真的")}, "好吃。真的",
         "<strong>好吃</strong>。真的"},
        {"after an opening bracket", {text("（"), TagInline{"x"}, text(" 注）")}, "（注）", "（注）"},
        {"before a line break", {text("一 "), TagInline{"x"}, text("\n二")}, "一\n二", "一\n二"},
        {"before a link", {text("见 "), TagInline{"x"}, text(" "), LinkInline{"这里", "https://a.example"}},
         "见 这里（https://a.example）", "见 这里（https://a.example）"},
        {"blanks of the user's own stay", {text("a  b "), TagInline{"x"}, text(" c")}, "a  b c", "a  b c"},
    };
    for (const auto& c : cases) {
        auto doc = PublishDoc::make(note("t", {ParagraphBlock{c.inlines}}), {});
        ASSERT_EQ(doc.blocks.size(), 1u) << c.name;
        EXPECT_EQ(doc.blocks[0].text, c.text) << c.name;
        // The blank to drop may lie inside a styled stretch next to the tag, as in the bold "好吃 ",
        // so the html has to close up in step with the text.
        EXPECT_EQ(doc.blocks[0].html, c.html) << c.name;
        EXPECT_NE(doc.postBody.find('#'), std::string::npos) << c.name;
    }
    // A link's address is still found where it stands in the closed-up text.
    auto doc = PublishDoc::make(note("t", {ParagraphBlock{cases[9].inlines}}), {});
    // Index 9 is the "before a link" case, so a case inserted above it shifts this one. Closing up
    // drops one blank, which moves the address from byte 14 to 13; a range taken before that would
    // start one byte late.
    EXPECT_EQ(marked(doc.blocks[0].text, doc.blocks[0].addresses), std::vector<std::string>{"https://a.example"});
}

// Taking the tags out of a line of tags leaves the blanks between them: the line goes, as one tag alone
// does, while a line the user left blank on purpose stays as it is.
TEST(PublishDoc, LineOfTagsLeavesNoParagraph) {
    Blocks body{paragraph("前"), ParagraphBlock{{TagInline{"标签"}, text(" "), TagInline{"另一个"}, text("\u3000")}},
                paragraph("后"), ParagraphBlock{{text(" ")}},
                QuoteBlock{{ParagraphBlock{{text(" "), TagInline{"引用"}}}}}};
    auto doc = PublishDoc::make(note("t", body), {});
    // Five blocks go in and three come out: the line of tags and the quote holding only a tag are
    // gone, while the paragraph of one blank stays because no tag was taken from it.
    EXPECT_EQ(doc.blocks, (std::vector<PublishBlock>{paragraphBlock("前", "前"), paragraphBlock("后", "后"),
                                                     paragraphBlock(" ", " ")}));
    EXPECT_EQ(doc.plainBody(), "前\n\n后\n\n ");
    // The post keeps the blanks of such lines as typed, the trailing U+3000 and the one before
    // "#引用" among them.
    EXPECT_EQ(doc.postBody, "前\n\n#标签 #另一个\u3000\n\n后\n\n \n\n #引用");
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"标签", "另一个", "引用"}));
}

// Every line feed of the footnote paragraph breaks its html, also one inside a link's text or address.
TEST(PublishDoc, FootnoteLineFeedsBecomeBreaks) {
    PublishOptions options;
    options.linkStyle = WeChatLinkStyle::footnote;
    auto doc = PublishDoc::make(
        note("t", {ParagraphBlock{{LinkInline{"第一\n行", "https://a.example/\nb"}, LinkInline{"<c>", "d"}}}}), options);
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_EQ(doc.blocks[1].text, "[1] 第一\n行（https://a.example/\nb）\n[2] <c>（d）");
    // The breaks are markup and the link's words are not, so "<c>" is escaped while the three line
    // feeds, two inside the first link and one between the notes, each become a real "<br>".
    EXPECT_EQ(doc.blocks[1].html, "[1] 第一<br>行（https://a.example/<br>b）<br>[2] &lt;c&gt;（d）");
}

TEST(PublishDoc, GathersTagsOnceAndLeavesOutNamedSections) {
    Blocks body{paragraph("keep"), ParagraphBlock{{TagInline{"读书"}, TagInline{"##"}, TagInline{" 新 "}}},
                heading(2, "整理版"), ParagraphBlock{{TagInline{"hidden"}, LinkInline{"l", "https://x"}}},
                heading(2, "after")};
    PublishOptions options;
    options.linkStyle = WeChatLinkStyle::footnote;
    auto doc = PublishDoc::make(note("t", body, {" #读书# ", "#", "笔记"}), options);
    // The note's own tags come first, then those met in the text. Blanks and "#" are stripped
    // before comparing, so " #读书# " and "读书" are one tag, and "#" and "##" are dropped as empty.
    // "hidden" is missing because its section was removed before tags were gathered; that section
    // runs up to the next heading of its level.
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"读书", "笔记", "新"}));
    ASSERT_EQ(doc.blocks.size(), 2u);  // no footnote paragraph: the only link was in the removed section
    EXPECT_EQ(doc.blocks[1], publishBlock(Kind::heading, "after", "after", 2));
    EXPECT_EQ(doc.plainBody(), "keep\n\nafter");
}

TEST(PublishDoc, SettlesTitleAndSource) {
    struct Case {
        const char* name;
        std::string title;
        Blocks blocks;
        std::string expected;
    };
    // A title of blanks counts as none, and the first heading outside a quote then stands in,
    // whatever its level. The search stops at that heading even if it is empty, giving "" instead
    // of "later"; the fixed title is used only when no such heading exists.
    const Case cases[] = {
        {"own title trimmed", "  标题 \n", {heading(1, "H")}, "标题"},
        {"first top-level heading", " ", {QuoteBlock{{heading(1, "in quote")}}, heading(2, "second")}, "second"},
        {"empty heading gives an empty title", "", {HeadingBlock{1, {}}, heading(1, "later")}, ""},
        {"no heading", "", {paragraph("p")}, "未命名"},
        {"no blocks", "", {}, "未命名"},
    };
    for (const auto& c : cases) EXPECT_EQ(PublishDoc::make(note(c.title, c.blocks), {}).title, c.expected) << c.name;

    auto plain = note("t", {});
    auto doc = PublishDoc::make(plain, {});
    EXPECT_EQ(doc.sourceURL, "notes://showNote?identifier=6F1A2B3C-0000-4000-8000-000000000001");
    EXPECT_EQ(doc.created, plain.meta.created);
    EXPECT_EQ(doc.modified, plain.meta.modified);
    EXPECT_TRUE(doc.blocks.empty());
    // The source address follows the note's own url, so an empty one stays empty and is not
    // rebuilt from the identifier.
    plain.meta.url = "";
    EXPECT_EQ(PublishDoc::make(plain, {}).sourceURL, "");
}

TEST(PublishDoc, PlainBodySkipsEmptyTexts) {
    auto doc = PublishDoc::make(note("t", {paragraph("a"), DividerBlock{}, HeadingBlock{1, {}}, CodeBlock{"b\n"}}), {});
    // The divider and the empty heading have empty texts; joined like the others they would put
    // six line feeds between "a" and "b" instead of two. The code's own last line feed is kept.
    EXPECT_EQ(doc.plainBody(), "a\n\nb\n");
}

TEST(PublishDoc, BuildsEveryKindOfNote) {
    ScratchFolder folder("publish-doc");
    auto doc = PublishDoc::make(everyKindNote(folder.path()), {});
    std::vector<std::string> kinds;
    for (const auto& block : doc.blocks) kinds.emplace_back(toString(block.kind));
    // Comparing the kinds as words pins the order of the blocks, which the indexes 1 and 13 below
    // depend on.
    EXPECT_EQ(kinds, (std::vector<std::string>{"heading", "paragraph", "paragraph", "paragraph", "paragraph",
                                               "paragraph", "paragraph", "paragraph", "code", "quote", "quote",
                                               "table", "image", "image", "image", "paragraph", "divider",
                                               "heading", "paragraph"}));
    EXPECT_EQ(doc.blocks[1].text, "开头 粗体 和 链接（https://example.com/a?b=1&c=2）");
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"读书", "笔记"}));
    EXPECT_EQ(doc.blocks[13].imageName, "图片");
    // Block 13 is the second image, whose source is a data address: the whole address is kept as
    // the path, though no name can be drawn from it.
    EXPECT_EQ(doc.blocks[13].imagePath, dataURI);
}
