/*
 * Fixes the exact Markdown that MarkdownExporter writes for blocks and inlines, together with its
 * notices of what could not be kept. Most tests are tables of cases run through expectExports,
 * which compares both results; the rest call the exporter directly, some of them for options such
 * as unlinked addresses or a custom image path. Much of the output is shaped by how a Markdown
 * reader would take it: text must not turn into markup, and separate lists, line breaks and styled
 * runs must survive being read back.
 */
#include <gtest/gtest.h>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/MarkdownExporter.h"

using namespace velloran;

namespace {

// A case that leaves lossy out still checks it: the export must then give no notice at all.
struct Case {
    const char* name;
    Blocks blocks;
    std::string markdown;
    std::vector<std::string> lossy = {};
};

// Uses EXPECT and prints the case's name, so one wrong case doesn't hide those after it.
void expectExports(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto result = MarkdownExporter::exportBlocks(c.blocks);
        EXPECT_EQ(result.markdown, c.markdown) << c.name;
        EXPECT_EQ(result.lossy, c.lossy) << c.name;
    }
}

}  // namespace

TEST(MarkdownExporter, BlocksAndTheirNotices) {
    Attachment file{"ATT-1", "com.adobe.pdf", "a.pdf", "/m/a.pdf"};
    // Empty paragraphs leave no trace, but a table without cells leaves a notice. Children are
    // indented by the width of their parent's marker: three blanks under "1. ", two under "- ". A
    // checklist uses levels instead, two blanks each, with level -3 treated as 0 and level 2
    // giving four blanks. A code fence has one backtick more than the longest run inside, so four
    // in the code make a fence of five, and three is the least. Notices aren't merged: two dashed
    // lists give the same one twice.
    expectExports({
        {"nothing", {}, ""},
        {"only empty blocks", {paragraph({}), paragraph({text("", {.bold = true})}), TableBlock{}}, "",
         {"表格没有读到单元格"}},
        {"headings", {HeadingBlock{0, {text("a")}}, HeadingBlock{4, {}}}, "# a\n\n#### \n"},
        {"two dashed lists",
         {ListBlock{ListKind::dashed, {item("a")}}, paragraph({text("x")}), ListBlock{ListKind::dashed, {item("b")}}},
         "- a\n\nx\n\n- b\n",
         {"短横线列表按圆点列表导出", "短横线列表按圆点列表导出"}},
        {"numbered children nest under the marker's width",
         {ListBlock{ListKind::numbered, {item("a", {item("b"), item("c")}), item("d")}}},
         "1. a\n   1. b\n   2. c\n2. d\n"},
        {"bullet children", {ListBlock{ListKind::bullet, {item("a", {item("b", {item("c")})})}}}, "- a\n  - b\n    - c\n"},
        {"checklist", {ChecklistBlock{{CheckItem{false, {text("a")}, -3}, CheckItem{true, {}, 2}}}}, "- [ ] a\n    - [x] \n"},
        {"code fences", {CodeBlock{"x ```` y"}, CodeBlock{"plain"}}, "`````\nx ```` y\n`````\n\n```\nplain\n```\n"},
        {"quote", {QuoteBlock{{paragraph({text("a")}), paragraph({text("b")}), CodeBlock{"c"}}}},
         "> a\n> b\n> ```\n> c\n> ```\n"},
        {"quote of an empty paragraph", {QuoteBlock{{paragraph({}), paragraph({text("a")})}}}, ">\n> a\n"},
        {"divider", {DividerBlock{}}, "---\n"},
        {"attachment", {AttachmentBlock{file}, AttachmentBlock{Attachment{"X", ""}}},
         "[com.adobe.pdf](ATT-1)\n\n[附件](X)\n", {"附件 com.adobe.pdf 只保留了标识", "附件  只保留了标识"}},
    });
}

TEST(MarkdownExporter, NeighbouringListsKeepApartWithTheOtherMarker) {
    // A reader would join two neighbouring lists with the same marker into one, even across a
    // blank line. The second therefore changes its marker, from "-" to "+" or from "1." to "1)",
    // and a third can go back to the first. A checklist counts as a bullet list here; a numbered
    // list next to a bullet list already differs and needs no change.
    expectExports({
        {"bullet then checklist",
         {ListBlock{ListKind::bullet, {item("a")}}, ChecklistBlock{{CheckItem{false, {text("b")}, 0}}},
          ListBlock{ListKind::bullet, {item("c")}}},
         "- a\n\n+ [ ] b\n\n- c\n"},
        {"numbered then numbered", {ListBlock{ListKind::numbered, {item("a")}}, ListBlock{ListKind::numbered, {item("b")}}},
         "1. a\n\n1) b\n"},
        {"numbered then bullet", {ListBlock{ListKind::numbered, {item("a")}}, ListBlock{ListKind::bullet, {item("b")}}},
         "1. a\n\n- b\n"},
    });
}

TEST(MarkdownExporter, InlinesAndStyleMarkers) {
    Style all{.bold = true, .italic = true, .underline = true, .strike = true};
    // Underline is outermost, then strike, then bold and italic. Link labels are escaped, but
    // destinations and tag names keep their underscores. A destination with blanks goes into angle
    // brackets, where its round brackets need no escape. An ampersand is escaped only where it
    // would start an entity: "&amp;" becomes "&amp;amp;", while "&d" stays.
    expectExports({
        {"markers nest emphasis, strike, underline",
         {paragraph({text("a", all), text(" "), text("b", {.bold = true}), text("c", {.italic = true}),
                     text("d", {.strike = true}), text("e", {.underline = true})})},
         "<u>~~***a***~~</u> **b***c*~~d~~<u>e</u>\n"},
        {"links, tags, attachments",
         {paragraph({LinkInline{"x_y", "https://e.com/a_b"}, NoteLinkInline{"n", NoteRef{"U1", 4, {}}}, TagInline{"t_1"},
                     AttachmentInline{Attachment{"A", "public.png"}}})},
         "[x\\_y](https://e.com/a_b)[n](notes://showNote?identifier=U1)#t_1\n"},
        {"destinations with spaces", {paragraph({LinkInline{"l", "/a b/(c)"}})}, "[l](</a b/(c)>)\n"},
        {"destinations with escapes and entities", {paragraph({LinkInline{"l", "a\\b&amp;c&d"}})},
         "[l](a\\\\b&amp;amp;c&d)\n"},
    });
}

// The escaping keeps ordinary text from turning into markup when the Markdown is read back.
TEST(MarkdownExporter, EscapesWhatWouldTurnIntoMarkup) {
    struct TextCase {
        std::string text;
        std::string markdown;
    };
    // Escapes are added only where a reader would see markup, so many rows differ by one
    // character. Seven hashes are no heading, and "#tag-like", "-minus" and "3.5 apples" lack the
    // blank that a marker needs. A leading blank would be dropped, or four would start a code
    // block, so the first becomes a character reference and the others stay. A line of "=" or "-"
    // below text would make that text a heading, and "--- | ---" would make it a table, so one
    // escape breaks the line up.
    const TextCase cases[] = {
        {"a*b_c`d[e]f\\g", "a\\*b\\_c\\`d\\[e\\]f\\\\g"},
        {"# not a heading", "\\# not a heading"},
        {"####### seven", "####### seven"},
        {"#tag-like", "#tag-like"},
        {"- item", "\\- item"},
        {"+ item", "\\+ item"},
        {"-minus", "-minus"},
        {"---", "\\---"},
        {"> quote", "\\> quote"},
        {"2024. year", "2024\\. year"},
        {"3) three", "3\\) three"},
        {"3.5 apples", "3.5 apples"},
        {"  - indented", "&#32; - indented"},
        {"    four spaces", "&#32;   four spaces"},
        {"\tTabbed", "&#9;Tabbed"},
        {"3~5 and 6~8", "3\\~5 and 6\\~8"},
        {"~~struck~~", "\\~\\~struck\\~\\~"},
        {"<u>x</u> and <br>", "\\<u>x\\</u> and \\<br>"},
        {"a < b > c", "a < b > c"},
        {"AT&T &amp; &#35; &x", "AT&T \\&amp; \\&#35; &x"},
        {"x - y # z", "x - y # z"},
        {"line\n# two\n- three", "line\\\n\\# two\\\n\\- three"},
        {"heading?\n===\nor\n--  ", "heading?\\\n\\===\\\nor\\\n\\-- &#32;"},
        {"= x\n-- x", "= x\\\n-- x"},
        {"-\nfirst line alone", "\\-\\\nfirst line alone"},
        {"#\nx", "\\#\\\nx"},
        {"a | b\n--- | ---", "a | b\\\n\\--- | ---"},
        {"|a|\n|:-:|", "|a|\\\n|:\\-:|"},
        {"<.@ab> <x", "\\<.@ab> \\<x"},
        {"ends with a blank ", "ends with a blank&#32;"},
        {"ends with a tab\t", "ends with a tab&#9;"},
        {"a\r b", "a&#13; b"},
        // The note's own export leaves bare addresses readable.
        {"see https://e.com/a_b and www.e.com", "see https://e.com/a\\_b and www.e.com"},
    };
    // Each text is exported as a single paragraph, and the line break added to the expected text
    // is the one that ends every non-empty export.
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownExporter::exportBlocks({paragraph({text(c.text)})}).markdown, c.markdown + "\n") << c.text;
    }
    // Markdown for readers that link bare addresses keeps them plain there, where the escapes inside a
    // linked address would show.
    EXPECT_EQ(MarkdownExporter::blockText({text("see https://e.com/a_b and www.e.com, not a:b or wwwx")},
                                          MarkdownExporter::Breaks::hard, MarkdownExporter::BareAddresses::unlinked),
              "see https\\://e.com/a\\_b and www\\.e.com, not a:b or wwwx");
    // Inside a link's text no reader links the address again: it stays as written, markup still escaped.
    EXPECT_EQ(MarkdownExporter::blockText({LinkInline{"https://e.com/a_b", "https://e.com/a_b"}, text(" "),
                                           LinkInline{"www.e.com *x*", "https://e.com"}},
                                          MarkdownExporter::Breaks::hard, MarkdownExporter::BareAddresses::unlinked),
              "[https://e.com/a\\_b](https://e.com/a_b) [www.e.com \\*x\\*](https://e.com)");
    // Only a run that starts a line is escaped as a line start.
    EXPECT_EQ(MarkdownExporter::exportBlocks({paragraph({text("a"), text("# b")})}).markdown, "a# b\n");
    // The bold markers come first on the line, so the hash no longer starts it and needs no
    // escape.
    EXPECT_EQ(MarkdownExporter::exportBlocks({paragraph({text("# b", {.bold = true})})}).markdown, "**# b**\n");
    // An item's text counts as the start of a line of its own: unescaped, "- - b" would read as a
    // list within a list.
    EXPECT_EQ(MarkdownExporter::exportBlocks({ListBlock{ListKind::bullet, {item("- b")}}}).markdown, "- \\- b\n");
    // The break moves out of the bold run, since closing markers can't follow white space. The
    // next run then starts a line, and its hash is escaped.
    EXPECT_EQ(MarkdownExporter::exportBlocks({paragraph({text("a\n", {.bold = true}), text("# b")})}).markdown,
              "**a**\\\n\\# b\n");
    // Runs of one style are one text: "-" and " b" meet at the start of the line.
    EXPECT_EQ(MarkdownExporter::exportBlocks({paragraph({text("-"), text(" b")})}).markdown, "\\- b\n");
}

// Line breaks come back from import as breaks: a backslash at the end of the line, or "<br>" where
// the text must stay on one line or where the break ends the block.
TEST(MarkdownExporter, LineBreaksStayBreaks) {
    // A backslash at the very end of a block would be read as a plain backslash, so closing breaks
    // become br tags, as do breaks in a heading, which must stay on one line. Lines after a break
    // are indented to the item's text: three blanks under "1. ", six for the item nested in it,
    // and four for a checklist item at level 1, two for the level and two for "- ".
    expectExports({
        {"inside a paragraph", {paragraph({text("a\nb\n c")})}, "a\\\nb\\\n&#32;c\n"},
        {"ending a paragraph", {paragraph({text("a\n\n")})}, "a<br><br>\n"},
        {"a paragraph of one break", {paragraph({text("\n")})}, "&#10;\n"},
        {"in a heading", {HeadingBlock{2, {text("a\nb ")}}}, "## a<br>b&#32;\n"},
        {"in a list item, under the item's text",
         {ListBlock{ListKind::numbered, {item("a\n- b", {item("c\nd")})}}},
         "1. a\\\n   \\- b\n   1. c\\\n      d\n"},
        {"in a quote", {QuoteBlock{{paragraph({text("a\nb")}), QuoteBlock{{paragraph({text("c")})}}}}},
         "> a\\\n> b\n> > c\n"},
        {"in a checklist item", {ChecklistBlock{{CheckItem{false, {text("a\nb")}, 1}}}}, "  - [ ] a\\\n    b\n"},
    });
}

TEST(MarkdownExporter, HeadingsKeepTheirClosingHashes) {
    // A reader drops a run of hashes at the end of a heading when a blank comes before it or
    // nothing else is there. One backslash before the run prevents that. "C#" has no blank before
    // its hash, and "#b" isn't made of hashes alone, so both stay as they are.
    expectExports({
        {"hash after a blank", {HeadingBlock{1, {text("C sharp #")}}}, "# C sharp \\#\n"},
        {"hashes alone", {HeadingBlock{1, {text("##")}}}, "# \\##\n"},
        {"hash inside a word", {HeadingBlock{1, {text("C#")}}}, "# C#\n"},
        {"a tag at the end", {HeadingBlock{1, {text("a "), TagInline{"b"}}}}, "# a #b\n"},
    });
}

TEST(MarkdownExporter, NestedListsOfAnotherKindKeepTheirMarker) {
    // The kind given with an item applies to its children and passes down to theirs: c is numbered
    // because a says so. Indents add up by marker width, two for "- " and three for "1. ", so c
    // stands five blanks in.
    expectExports({
        {"numbered under bullet",
         {ListBlock{ListKind::bullet, {ListItem{{text("a")}, {item("b", {item("c")}), item("d")}, ListKind::numbered}}}},
         "- a\n  1. b\n     1. c\n  2. d\n"},
        {"dashed under numbered",
         {ListBlock{ListKind::numbered, {ListItem{{text("a")}, {item("b")}, ListKind::dashed}}}},
         "1. a\n   - b\n"},
    });
}

// Emphasis and strike-through markers next to white space would not open or close when read back.
TEST(MarkdownExporter, WhiteSpaceAtTheEdgesOfAStyledRunStaysOutsideTheMarkers) {
    // The no-break space counts as white space as well. A run of nothing but blanks loses its
    // markers, since there is nothing left to enclose. Underline is written as a tag, which blanks
    // don't disturb, so it keeps them inside while the bold markers within it still close up
    // around the "u".
    expectExports({
        {"trailing", {paragraph({text("bold ", {.bold = true}), text("rest")})}, "**bold** rest\n"},
        {"both edges", {paragraph({text("a"), text(" x\u00a0", {.italic = true, .strike = true}), text("b")})},
         "a ~~*x*~~\u00a0b\n"},
        {"only white space", {paragraph({text("a"), text("  ", {.bold = true}), text("b")})}, "a  b\n"},
        {"starting a block", {paragraph({text("  x", {.bold = true})})}, "&#32; **x**\n"},
        {"underline keeps its spaces", {paragraph({text(" u ", {.bold = true, .underline = true})})}, "<u> **u** </u>\n"},
    });
}

TEST(MarkdownExporter, TableCellsEscapeOnlyPipesOnTopOfTheText) {
    // The rows have two, one and no cells. The widest sets the number of columns and the others
    // are filled up with empty cells. The first row becomes the header, and a line break in a cell
    // turns into a blank because a row must stay on one line.
    Blocks blocks{TableBlock{{{{text("a*b_c")}, {text("x|y")}}, {{text("line\nbreak")}}, {}}}};
    auto result = MarkdownExporter::exportBlocks(blocks);
    EXPECT_EQ(result.markdown, "| a\\*b\\_c | x\\|y |\n| --- | --- |\n| line break |  |\n|  |  |\n");
    // A note's table has no column alignment, so the export loses none.
    EXPECT_EQ(result.lossy, std::vector<std::string>{});
    // Rows without a single cell give no columns, so nothing is written, not even a separator
    // line.
    EXPECT_EQ(MarkdownExporter::exportBlocks({TableBlock{{{}, {}}}}).markdown, "");
}

TEST(MarkdownExporter, ImagesLinkTheirPath) {
    // Three states of the path: set, not given, and given but empty. The last two both fall back
    // to the identifier as destination, and the set one needs angle brackets for its blank.
    Attachment withPath{"IMG", "public.png", {}, "/Library/Group Containers/x.png"};
    Attachment absent{"IMG", "public.png"};
    Attachment missing{"IMG", "public.png", {}, ""};
    auto result = MarkdownExporter::exportBlocks({ImageBlock{withPath}, ImageBlock{absent}, ImageBlock{missing}});
    EXPECT_EQ(result.markdown, "![](</Library/Group Containers/x.png>)\n\n![](IMG)\n\n![](IMG)\n");
    EXPECT_EQ(result.lossy, std::vector<std::string>{"图片没有对应的媒体文件"});

    std::vector<std::string> seen;
    // The callback replaces the default destination, also for images without a path. It runs once
    // for each image in document order; the identifier is stored before the name is built, so
    // numbering starts at 1, and a second call for the same image would show in the count below.
    auto custom = MarkdownExporter::exportDocument(NoteDoc{NoteMeta{}, {ImageBlock{absent}, ImageBlock{missing}}},
                                                   [&](const Attachment& a) {
                                                       seen.push_back(a.identifier);
                                                       return "media/" + std::to_string(seen.size()) + ".png";
                                                   });
    EXPECT_EQ(custom.markdown, "![](media/1.png)\n\n![](media/2.png)\n");
    EXPECT_EQ(seen.size(), 2u);
}
