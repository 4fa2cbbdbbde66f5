/*
 * Checks both directions between HTML and stored note bodies. HTMLImport::parse is compared with
 * the exact text, runs and attachments expected, and HTMLRender::html with the exact markup. The
 * last test joins the two, rendering a body and parsing the result, and expects only the leading
 * blanks of a list item to be lost. Run lengths count UTF-16 units and include the line feeds, so
 * a change to the text of a case changes its runs as well.
 */
#include <gtest/gtest.h>

#include "NotesSim/HTMLImport.h"
#include "NotesSim/HTMLRender.h"
#include "RunShorthand.h"

using namespace velloran;

namespace {

// One row of a table-driven test; the name is printed with a failure, as the rows share the same
// checks.
struct ImportCase {
    const char* name;
    const char* html;
    ParsedNote expected;
};

}  // namespace

TEST(HTMLImport, TurnsNotesHTMLIntoStoredTextAndRuns) {
    // Neighbouring text with equal attributes forms one run, so the struck s and d share a run of
    // 2. Bold counts 1 and italic 2 in the weight, which makes both 3. A line feed separates lines
    // and does not follow the last one. A line becomes code only if all its text is monospaced:
    // "code()" does, while "plain x" stays a body line.
    const std::vector<ImportCase> cases = {
        {"heading and inline styles", "<h1>Title</h1><p>Hello <b>bold</b>, <i>it</i> <b><i>both</i></b></p>",
         {"Title\nHello bold, it both",
          {run(6, {.styleType = 0}), run(6), run(4, {.fontWeight = 1}), run(2), run(2, {.fontWeight = 2}), run(1),
           run(4, {.fontWeight = 3})}}},
        {"white space collapses, entities decode", "<div>  a &amp;\n   b&nbsp;c &#x4E2D;&#25991; </div>",
         {"a & b\u00A0c 中文", {run(10)}}},
        {"a break makes a line, an empty div with a break an empty line",
         "<div>one</div>\n<div><br></div>\n<div>two<br></div><p></p>", {"one\n\ntwo", {run(8)}}},
        {"nested and numbered lists", "<ul><li>a<ul><li>b</li></ul></li></ul><ol><li>c</li></ol>",
         {"a\nb\nc", {run(2, {.styleType = 100}), run(2, {.styleType = 100, .indent = 1}), run(1, {.styleType = 102})}}},
        {"quotes and preformatted lines", "<blockquote><p>q</p></blockquote><pre>\nx\n  y</pre>",
         {"q\nx\n  y", {run(2, {.blockQuote = 1}), run(5, {.styleType = 4})}}},
        {"an empty line inside preformatted text stays a code line", "<pre>a\n\n  b\n</pre><p>c</p>",
         {"a\n\n  b\nc", {run(7, {.styleType = 4}), run(1)}}},
        {"a line of monospaced text", "<div><tt>code()</tt></div><div>plain <tt>x</tt></div>",
         {"code()\nplain x", {run(7, {.styleType = 4}), run(7)}}},
        {"links, underline and strike-through",
         "<a href=\"https://e.com/?a=1&amp;b=2\">link</a> <u>u</u><strike>s</strike><del>d</del>",
         {"link usd",
          {run(4, {.link = "https://e.com/?a=1&b=2"}), run(1), run(1, {.underlined = true}),
           run(2, {.strikethrough = true})}}},
        {"document head, scripts and comments are no text",
         "<!DOCTYPE html><html><head><title>t</title><style>p{}</style></head><body><!-- c --><p>y</p>"
         "<script>var x = '<p>';</script></body></html>",
         {"y", {run(1)}}},
        {"headings below h3 are subheadings", "<h2>a</h2><h5>b</h5>",
         {"a\nb", {run(2, {.styleType = 1}), run(1, {.styleType = 2})}}},
        {"a stray angle bracket is text", "<p>1 < 2</p>", {"1 < 2", {run(5)}}},
    };
    for (const auto& c : cases) {
        auto imported = HTMLImport::parse(c.html);
        EXPECT_EQ(imported.body.text, c.expected.text) << c.name;
        EXPECT_EQ(imported.body.runs, c.expected.runs) << c.name;
        // None of these cases has a table or an embedded picture, so nothing may be reported as an
        // attachment.
        EXPECT_TRUE(imported.attachments.empty()) << c.name;
    }
}

TEST(HTMLImport, KeepsWhiteSpaceWhereTheStyleKeepsIt) {
    // White space follows the nearest element that sets it. In the case mixing modes, the
    // collapsing text after the kept "e  " still adds one space, so three stand before the f. A
    // line feed takes the character style of the text before it: the italic " b" and its line feed
    // make the run of 3.
    const std::vector<ImportCase> cases = {
        {"pre-wrap keeps doubled, leading and trailing spaces and tabs; other spaces are no white space anyway",
         "<p><span style=\"white-space:pre-wrap\"> p  q\tr\u00A0s\u3000t  </span></p>",
         {" p  q\tr\u00A0s\u3000t  ", {run(13)}}},
        {"a line feed kept is a new line, a carriage return and line feed one",
         "<div style=\"white-space: pre-wrap\">one  \r\n  two</div>", {"one  \n  two", {run(11)}}},
        {"inherited through elements, and for pre and break-spaces too",
         "<div style=\"color: red; WHITE-SPACE: Pre !important\"><b>a  </b><i> b</i></div>"
         "<div style=\"white-space:break-spaces\">c  d</div>",
         {"a   b\nc  d", {run(3, {.fontWeight = 1}), run(3, {.fontWeight = 2}), run(4)}}},
        {"normal and nowrap collapse, also inside kept text and after it closes",
         "<p style=\"white-space:pre-wrap\">a  <span style=\"white-space:nowrap\">b  c</span>"
         "<span style=\"white-space:normal\"> d </span></p><p><span style=\"white-space:pre\">e  </span>  f   g</p>",
         {"a  b c d\ne   f g", {run(16)}}},
        {"pre-line keeps line feeds and collapses the spaces around them",
         "<div style=\"white-space:pre-line\">  a   b  \n   c</div>", {"a b\nc", {run(5)}}},
        {"a style that says nothing of white space inherits", "<pre><span style=\"color:red\">x  y</span></pre>",
         {"x  y", {run(4, {.styleType = 4})}}},
    };
    for (const auto& c : cases) {
        auto imported = HTMLImport::parse(c.html);
        EXPECT_EQ(imported.body.text, c.expected.text) << c.name;
        EXPECT_EQ(imported.body.runs, c.expected.runs) << c.name;
    }

    // The style belongs to the first cell alone, so it must not carry over to its neighbour, whose
    // blanks are trimmed around the line break.
    auto table = HTMLImport::parse("<table><tr><td style=\"white-space:pre-wrap\"> a  b </td><td> c  <br> d </td></tr></table>");
    ASSERT_EQ(table.attachments.size(), 1u);
    EXPECT_EQ(table.attachments[0].tableCells, (std::vector<std::vector<std::string>>{{" a  b ", "c\nd"}}));
}

TEST(HTMLImport, TablesAndEmbeddedPicturesBecomeAttachments) {
    // Header and data cells are read alike, and an empty cell keeps its place in the row. The
    // second picture is only an address without embedded data and gives no attachment, so two are
    // expected from three candidates.
    auto imported = HTMLImport::parse(
        "<p>t</p><table><tbody><tr><th>a</th><td> b  c </td></tr><tr><td></td><td>d</td></tr></tbody></table>"
        "<p><img src=\"data:image/png;base64,iVBORw==\"><img src=\"https://example.com/x.png\"></p>");
    ASSERT_EQ(imported.attachments.size(), 2u);
    const auto& table = imported.attachments[0];
    EXPECT_EQ(table.typeUTI, "com.apple.notes.table");
    EXPECT_EQ(table.tableCells, (std::vector<std::vector<std::string>>{{"a", "b c"}, {"", "d"}}));
    const auto& picture = imported.attachments[1];
    EXPECT_EQ(picture.typeUTI, "public.png");
    // The media is optional and has to be present before its bytes and file name are read.
    ASSERT_TRUE(picture.media);
    // The base64 text iVBORw== decodes to the four bytes 89 50 4E 47. The source gives no file
    // name, so the importer supplies one.
    EXPECT_EQ(picture.media->bytes, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(picture.media->filename, "image.png");

    // Each attachment is held in the text by one U+FFFC, on a line of its own here. The
    // identifiers are taken from the imported attachments, since a run has to carry the same one
    // as the attachment it stands for.
    EXPECT_EQ(imported.body.text, "t\n\uFFFC\n\uFFFC");
    ASSERT_EQ(imported.body.runs.size(), 4u);
    EXPECT_EQ(imported.body.runs[1], run(1, {.attachmentID = table.identifier, .attachmentUTI = table.typeUTI}));
    EXPECT_EQ(imported.body.runs[2], run(1)) << "the table's line feed is no part of it";
    EXPECT_EQ(imported.body.runs[3], run(1, {.attachmentID = picture.identifier, .attachmentUTI = "public.png"}));
}

TEST(HTMLImport, TitleIsTheFirstLineWithText) {
    // Blank lines are passed over, and the blanks around the chosen line are cut off.
    EXPECT_EQ(HTMLImport::title({"\n  \n Plan B \nmore", {}}), "Plan B");
    // A line holding only the attachment character counts as having no text.
    EXPECT_EQ(HTMLImport::title({"\uFFFC\nAfter the picture", {}}), "After the picture");
    // With no line to choose from, the title is empty.
    EXPECT_EQ(HTMLImport::title({" \n", {}}), "");
}

TEST(HTMLRender, RendersStoredBodiesAsNotesGivesThemToScripts) {
    // The dashes in the list items are ordinary text and are kept. The run of 2 after the bold
    // word covers two line feeds, its own and that of the empty line.
    ParsedNote body{"Title\nplain bold\n\n- one\n- two\nq1\nq2\ncode <x>\nlink\n\uFFFC\n\uFFFC",
                    {run(6, {.styleType = 0}),
                     run(6),
                     run(4, {.fontWeight = 1}),
                     run(2),
                     run(6, {.styleType = 100}),
                     run(6, {.styleType = 102, .indent = 1}),
                     run(6, {.blockQuote = 1}),
                     run(9, {.styleType = 4}),
                     run(5, {.underlined = true, .link = "https://e.com/?a&b"}),
                     run(2, {.attachmentID = "T", .attachmentUTI = "com.apple.notes.table"}),
                     run(1, {.attachmentID = "GONE", .attachmentUTI = "public.png"})}};
    // Only T has an entry. GONE is left out on purpose, to show that an attachment the map does
    // not know is rendered as an empty line.
    std::map<std::string, RenderedAttachment> attachments{
        {"T", {"com.apple.notes.table", {{"a", "<b>"}, {"c", "d"}}, std::nullopt}}};
    // The deeper numbered item opens its list directly inside the outer one, not inside the item
    // before it. Neighbouring quoted lines share one blockquote. Markup characters are escaped in
    // text, table cells and link addresses alike.
    EXPECT_EQ(HTMLRender::html(body, attachments),
              "<div><h1>Title</h1></div>\n"
              "<div>plain <b>bold</b></div>\n"
              "<div><br></div>\n"
              "<ul><li>- one</li><ol><li>- two</li></ol></ul>\n"
              "<blockquote><div>q1</div><div>q2</div></blockquote>\n"
              "<div><tt>code &lt;x&gt;</tt></div>\n"
              "<div><a href=\"https://e.com/?a&amp;b\"><u>link</u></a></div>\n"
              "<div><table><tbody><tr><td>a</td><td>&lt;b&gt;</td></tr><tr><td>c</td><td>d</td></tr></tbody></table>"
              "</div>\n"
              "<div><br></div>\n");
}

TEST(HTMLRender, WhatItRendersReadsBackAsTheSameBody) {
    // The code run of 11 covers three lines, the middle one empty and the last one indented by two
    // spaces and a tab, which collapsing white space would destroy.
    ParsedNote body{"标题\n正文 bold\nitem\n  child\n引用\nx = 1\n\n  \ty",
                    {run(3, {.styleType = 0}), run(3), run(5, {.fontWeight = 1}), run(5, {.styleType = 100}),
                     run(8, {.styleType = 100, .indent = 1}), run(3, {.blockQuote = 1}),
                     run(11, {.styleType = 4})}};
    // The body refers to no attachments, so the map can be empty.
    auto again = HTMLImport::parse(HTMLRender::html(body, {})).body;
    // Leading blanks of a list item go; code keeps its indentation and its empty line.
    EXPECT_EQ(again.text, "标题\n正文 bold\nitem\nchild\n引用\nx = 1\n\n  \ty");
    // The child item shrinks from 8 units to 6 with its two leading spaces; the other runs keep
    // their lengths.
    EXPECT_EQ(again.runs, (std::vector<ParsedRun>{run(3, {.styleType = 0}), run(3), run(5, {.fontWeight = 1}),
                                                  run(5, {.styleType = 100}),
                                                  run(6, {.styleType = 100, .indent = 1}),
                                                  run(3, {.blockQuote = 1}), run(11, {.styleType = 4})}));
}
