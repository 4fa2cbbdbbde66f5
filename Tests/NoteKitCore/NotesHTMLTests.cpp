/*
 * Pins down how note HTML is read into blocks: white space, inline styles, headings guessed from
 * font sizes, code, quotes, lists, tables and images. Most tests hand pairs of HTML and expected
 * blocks to expectBlocks, which compares the whole result, so a stray empty paragraph fails as
 * surely as a wrong style. The last test feeds in very deep, unclosed markup and checks only that
 * the text survives in order.
 */
#include <gtest/gtest.h>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/NotesHTML.h"

using namespace velloran;

namespace {

Block heading(int64_t level, Inlines inlines) { return HeadingBlock{level, std::move(inlines)}; }
// The source serves as both identifier and path, so a test image is fully described by its src.
Block imageFrom(const std::string& source) { return ImageBlock{Attachment{source, "public.image", std::nullopt, source}}; }
ListItem itemOf(Inlines inlines, std::vector<ListItem> children = {}) { return {std::move(inlines), std::move(children)}; }

struct HTMLCase {
    std::string html;
    Blocks blocks;
};

void expectBlocks(const std::vector<HTMLCase>& cases) {
    for (const HTMLCase& c : cases) EXPECT_EQ(NotesHTML::blocks(c.html), c.blocks) << c.html;
}

// Every text of the blocks in order, walked without limits on the test side.
void collectText(const Blocks& blocks, std::string& out);
// Only plain text pieces are gathered; tags and links are passed over. The deep bodies hold just
// digits and underscores, so nothing is missed there.
void collectText(const Inlines& inlines, std::string& out) {
    for (const Inline& piece : inlines)
        if (auto* t = std::get_if<TextInline>(&piece)) out += t->text;
}
void collectText(const std::vector<ListItem>& items, std::string& out) {
    // An item's own text comes before its children, which keeps the reading order that the
    // expected string is built in.
    for (const ListItem& i : items) {
        collectText(i.inlines, out);
        collectText(i.children, out);
    }
}
void collectText(const Blocks& blocks, std::string& out) {
    for (const Block& block : blocks) {
        if (auto* p = block.as<ParagraphBlock>()) collectText(p->inlines, out);
        if (auto* q = block.as<QuoteBlock>()) collectText(q->blocks, out);
        if (auto* l = block.as<ListBlock>()) collectText(l->items, out);
        if (auto* t = block.as<TableBlock>())
            for (const TableRow& row : t->rows)
                for (const TableCell& cell : row) collectText(cell, out);
    }
}

}  // namespace

TEST(NotesHTML, LinesAndWhiteSpace) {
    // A lone space forms a paragraph, but a tab, a no-break space or blanks with a newline give
    // nothing. That is why a space between two divs shows up as a paragraph while a newline
    // between them does not. A br at the end of a line adds nothing, and one in the middle becomes
    // a text piece of its own. A no-break space within a word group is kept.
    expectBlocks({
        {"", {}},
        {" ", {paragraph({text(" ")})}},
        {" \n ", {}},
        {"\t", {}},
        {"&nbsp;", {}},
        {"<div>one</div><div><br></div><div>two<br></div>", {paragraph({text("one")}), paragraph({text("two")})}},
        {"<div>a<br>b</div>", {paragraph({text("a"), text("\n"), text("b")})}},
        {"<div> </div><div>&nbsp;</div>", {paragraph({text(" ")})}},
        {"<div>a</div> <div>b</div>", {paragraph({text("a")}), paragraph({text(" ")}), paragraph({text("b")})}},
        {"<div>a</div>\n<div>b</div>", {paragraph({text("a")}), paragraph({text("b")})}},
        {"<div>x&nbsp;y</div>", {paragraph({text("x\u00a0y")})}},
        {"<div>&amp; &lt;b&gt; &quot;q&quot;</div>", {paragraph({text("& <b> \"q\"")})}},
        {"<div>todo #work</div>", {paragraph({text("todo "), TagInline{"work"}})}},
        // A combining mark on a space is still white space; a space before a letter is not.
        {"<div><b>a</b> \u0301<i>b</i></div>", {paragraph({text("a", bold), text(" "), text("b", {.italic = true})})}},
        {"<div><b>a</b> \u4e2d</div>", {paragraph({text("a", bold), text(" \u4e2d")})}},
    });
}

TEST(NotesHTML, InlineStylesAndLinks) {
    // In the first case the plain space between two styled pieces stays as a piece of its own,
    // while the no-break space standing alone between "i" and "u" is dropped.
    expectBlocks({
        {"<div><b>b</b> <i>i</i>&nbsp;<u>u</u></div>",
         {paragraph({text("b", bold), text(" "), text("i", {.italic = true}), text("u", {.underline = true})})}},
        {"<div><strong><em>x</em></strong><s>s</s><strike>t</strike><del>d</del></div>",
         {paragraph({text("x", {.bold = true, .italic = true}), text("s", {.strike = true}), text("t", {.strike = true}),
                     text("d", {.strike = true})})}},
        // A note URL stays an ordinary link; link text loses its style and is not searched for tags.
        {"<div><a href=\"https://x.org\"><b>#site</b></a> <a href=\"notes://showNote?identifier=AB\">n</a></div>",
         {paragraph({LinkInline{"#site", "https://x.org"}, text(" "),
                     LinkInline{"n", "notes://showNote?identifier=AB"}})}},
        // An "a" without href keeps the outer link; an empty href is no link but still clears underline.
        {"<div><a href=u>x<a>y</a></a><a href=\"\"><u>z</u></a></div>",
         {paragraph({LinkInline{"x", "u"}, LinkInline{"y", "u"}, text("z")})}},
        // An unclosed "b" ends with its line.
        {"<div><b>bold</div><div>plain</div>", {paragraph({text("bold", bold)}), paragraph({text("plain")})}},
        // Style elements at block level carry nothing.
        {"<b>top</b>", {paragraph({text("top")})}},
    });
}

TEST(NotesHTML, HeadingsFromTagsAndFontSizes) {
    // Wraps the text in bold by default, because the size alone does not make a heading: the case
    // without "b" stays a plain paragraph.
    auto sized = [](const std::string& style, const std::string& body = "T") {
        return "<div><b><span style=\"" + style + "\">" + body + "</span></b></div>";
    };
    // Bold text at 24 gives level 1 and at 18 level 2; 20 matches neither and stays a bold
    // paragraph. The whole line must agree: 24 with 24.5 still passes, 24 with 25 does not, and
    // neither does an unsized space between two spans of 24. The first font-size in a style
    // decides, even if it cannot be read. A heading drops bold but keeps italic, and h5 comes back
    // as level 3.
    expectBlocks({
        {sized("font-size: 24px"), {heading(1, {text("T")})}},
        {sized("font-size: 18px"), {heading(2, {text("T")})}},
        {sized("font-size: 20px"), {paragraph({text("T", bold)})}},
        {"<div><span style=\"font-size: 24px\">T</span></div>", {paragraph({text("T")})}},
        {sized("color: red; FONT-SIZE : 24px"), {heading(1, {text("T")})}},
        {sized("::font-size:24"), {heading(1, {text("T")})}},
        {sized("font-size: 1.5em"), {paragraph({text("T", bold)})}},
        {sized("font-size: +24px"), {heading(1, {text("T")})}},
        // A size that does not read as a number leaves the inherited one in place.
        {sized("font-size: 24px", "<span style=\"font-size: +-1px\">T</span>"), {heading(1, {text("T")})}},
        {sized("font-size: big; font-size: 24px"), {paragraph({text("T", bold)})}},
        {"<div><b><span style=\"font-size:24px\">A</span><span style=\"font-size:24.5px\">B</span></b></div>",
         {heading(1, {text("A"), text("B")})}},
        {"<div><b><span style=\"font-size:24px\">A</span><span style=\"font-size:25px\">B</span></b></div>",
         {paragraph({text("A", bold), text("B", bold)})}},
        {"<div><b><span style=\"font-size:24px\">A</span> <span style=\"font-size:24px\">B</span></b></div>",
         {paragraph({text("A", bold), text(" ", bold), text("B", bold)})}},
        {"<h1><b>T</b></h1><h5>five</h5><h2><i>it</i></h2>",
         {heading(1, {text("T")}), heading(3, {text("five")}), heading(2, {text("it", {.italic = true})})}},
        {"<h1><br></h1>", {}},
    });
}

TEST(NotesHTML, CodeQuotesAndDividers) {
    // A line becomes code only if all of its text is monospaced; in "a b" with one code word it is
    // an ordinary paragraph. Neighbouring pre elements join as well, giving "c\nd". An empty line
    // that is not monospaced produces no block, yet it still separates the code before it from the
    // code after it. An empty quote disappears.
    expectBlocks({
        {"<div><tt>let x = 1;</tt></div>", {CodeBlock{"let x = 1;"}}},
        {"<div><code>a</code> b</div>", {paragraph({text("a"), text(" b")})}},
        // Preformatted text keeps its lines as they stand; only the blank lines around them go.
        {"<pre>\n  x<br>y  </pre><pre> </pre>", {CodeBlock{"  x\ny  "}}},
        {"<pre>\n\n    for x in y:\n\n\tprint(x &lt; 1)\n \n</pre>", {CodeBlock{"    for x in y:\n\n\tprint(x < 1)"}}},
        {"<div><tt>  indented</tt></div>", {CodeBlock{"  indented"}}},
        // Monospaced lines in a row are one block; an empty monospaced line is one of its lines.
        {"<div><tt>def f():</tt></div>\n<div><tt>    x = 1</tt></div>\n<div><tt><br></tt></div>\n"
         "<div><tt>    return x<br></tt></div>",
         {CodeBlock{"def f():\n    x = 1\n\n    return x"}}},
        {"<div><tt>a</tt></div><div><br></div><div><tt>b</tt></div><div>p</div><pre>c</pre><pre>d</pre>",
         {CodeBlock{"a"}, CodeBlock{"b"}, paragraph({text("p")}), CodeBlock{"c\nd"}}},
        {"<blockquote></blockquote><blockquote><div>q</div></blockquote><hr>",
         {QuoteBlock{{paragraph({text("q")})}}, DividerBlock{}}},
    });
}

TEST(NotesHTML, Lists) {
    // Two spellings must give this same item: a nested list inside the li, and one placed next to
    // it in the outer list.
    ListItem a1 = itemOf({text("a")}, {itemOf({text("a1")})});
    // A nested list with no item before it gets an item without text as its parent. A numbered
    // list inside bullets comes back as ordinary children with no kind of their own. Stray text
    // between items is lost, but an empty li stays as an item and an empty ul as a list without
    // items.
    expectBlocks({
        {"<ul><li>a<ul><li>a1</li></ul></li></ul>", {ListBlock{ListKind::bullet, {a1}}}},
        {"<ul><li>a</li><ul><li>a1</li></ul></ul>", {ListBlock{ListKind::bullet, {a1}}}},
        {"<ul><ul><li>x</li></ul></ul>", {ListBlock{ListKind::bullet, {itemOf({}, {itemOf({text("x")})})}}}},
        {"<ul><li>a<ol><li>1</li></ol></li></ul>", {ListBlock{ListKind::bullet, {itemOf({text("a")}, {itemOf({text("1")})})}}}},
        {"<ol><li>1</li>stray<li></li></ol><ul></ul>",
         {ListBlock{ListKind::numbered, {itemOf({text("1")}), itemOf({})}}, ListBlock{ListKind::bullet, {}}}},
        // A checklist as our writer writes it comes back as bullets that keep their box characters.
        {"<ul><li>\u2610 A<ul><li>\u2611 B</li></ul></li><li>\u2610 C</li></ul>",
         {ListBlock{ListKind::bullet, {itemOf({text("\u2610 A")}, {itemOf({text("\u2611 B")})}), itemOf({text("\u2610 C")})}}}},
    });
}

TEST(NotesHTML, TablesAndImages) {
    // Cells keep text and tags but lose styles and links, so " <b>x</b> <a href=u>y</a> " becomes
    // "x y". A row without cells is kept, and a table inside a cell melts into that cell's text,
    // giving "ab". A missing src, an empty one and "x-(null)" all give the same image. An image
    // directly in a div splits the paragraph in two, whereas one inside "b" is dropped without
    // splitting it.
    expectBlocks({
        {"<table><tbody><tr><td> <b>x</b> <a href=u>y</a> </td><th>#tag</th><td></td></tr><tr></tr></tbody></table>",
         {TableBlock{{{{text("x y")}, {TagInline{"tag"}}, {}}, {}}}}},
        {"<table></table>", {TableBlock{}}},
        {"<table><tr><td>a<table><tr><td>b</td></tr></table></td></tr></table>", {TableBlock{{{{text("ab")}}}}}},
        {"<img><img src=\"\"><img src=\"x-(null)\"><img src=\"a.png\">", {imageFrom(""), imageFrom(""), imageFrom(""), imageFrom("a.png")}},
        {"<div>a<b><img src=x></b>c</div>", {paragraph({text("a"), text("c")})}},
        {"<div>a<img src=x>c</div>", {paragraph({text("a")}), imageFrom("x"), paragraph({text("c")})}},
    });

    auto tables = NotesHTML::tables(
        "<div><table><tr><td>A</td></tr></table></div>text"
        "<table><tr><td><table><tr><td>inner</td></tr></table></td></tr></table>");
    // Two and not three, since the table inside a cell is not listed separately; its text belongs
    // to the outer cell. The check must stop the test on failure because the next lines index into
    // the result.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], (std::vector<TableRow>{{{text("A")}}}));
    EXPECT_EQ(tables[1], (std::vector<TableRow>{{{text("inner")}}}));
    EXPECT_TRUE(NotesHTML::tables("no tables <here>").empty());
}

// Nothing is closed, so each of the 20000 openings lies inside the one before it where the element
// nests. The test asks for the text alone and leaves the resulting block structure open.
TEST(NotesHTML, DeepOrUnclosedBodiesKeepTheirText) {
    const size_t count = 20000;
    for (std::string open : {"<div>", "<blockquote>", "<ul><li>", "<b>", "<table><tr><td>"}) {
        std::string html, expected;
        for (size_t i = 0; i < count; ++i) {
            // The underscore keeps neighbouring numbers apart; without it 1 followed by 2 would
            // look the same as 12, and a lost or swapped piece could go unnoticed.
            html += open + std::to_string(i) + "_";
            expected += std::to_string(i) + "_";
        }
        Blocks blocks = NotesHTML::blocks(html);
        std::string collected;
        collectText(blocks, collected);
        // A plain truth check keeps a failure readable. Each string is 108890 characters long,
        // 88890 digits and 20000 underscores, and EXPECT_EQ would print both.
        EXPECT_TRUE(collected == expected) << open;
    }
}
