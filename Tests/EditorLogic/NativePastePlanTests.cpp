/*
 * Renders blocks into a NativePastePlan and compares the result with hand-written expectations:
 * plain text, HTML, format ranges, caret, tables, insertions and the count of omitted attachments.
 * The tables of cases go through check(), which picks the template rendering or the literal one
 * and compares the parts of the plan. Offsets are UTF-16 units into the plain text, so a change to
 * the text of one block moves the ranges of the blocks after it. The last test looks at the
 * insertions directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "EditorLogic/NativePastePlan.h"
#include "Tests/NoteKitCore/BlockShorthand.h"

using namespace velloran;

namespace {

const std::string head = "<html><head><meta charset=\"utf-8\"></head><body>";
const std::string tail = "</body></html>";
// Nine UTF-16 units long, which counts towards the format ranges of lines that contain it.
const std::string placeholder = "【模板附件未插入】";
// The payload decodes to 8 bytes, the size the last test expects of the loaded image.
const std::string pngURL = "data:image/png;base64,iVBORw0KGgo=";

// Puts the HTML in unescaped, so a case can pass markup such as <b>a</b>; special characters have
// to be escaped by the caller.
std::string span(const std::string& html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>"; }
std::string p(const std::string& text) { return "<p>" + span(text) + "</p>"; }
std::string li(const std::string& text) { return "<li>" + span(text) + "</li>"; }

// Only the path varies: a data URL makes an image load, while the file paths used in the cases
// lead to a placeholder.
SharedValue<Attachment> attachment(std::string path) { return Attachment{"A", "public.png", {}, std::move(path)}; }
Block textParagraph(std::string value) { return paragraph({text(std::move(value))}); }
PasteFormat format(std::string command, int64_t location, int64_t length, bool checked = false, int64_t indent = 0) {
    return {{UTF16Offset(location), UTF16Offset(length)}, std::move(command), checked, indent};
}

}  // namespace

// Readable failure messages.
namespace velloran {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of the
// printed type and not in the unnamed one. A ticked checklist line prints as
// checklist(0,1,checked,indent 0).
void PrintTo(const PasteFormat& f, std::ostream* out) {
    *out << f.command << "(" << f.range.location.value() << "," << f.range.length.value() << (f.checked ? ",checked" : "")
         << ",indent " << f.indent << ")";
}

// Rows follow one another on a single line: cells a and b above c and d at offset 2 print as
// "table at 2: | a | b | | c | d |".
void PrintTo(const PasteTable& table, std::ostream* out) {
    *out << "table at " << table.offset << ":";
    for (const auto& row : table.cells) {
        *out << " |";
        for (const auto& cell : row) *out << " " << cell << " |";
    }
}

}  // namespace velloran

namespace {

// What a plan is expected to hold; the HTML is given without the document around it.
struct Case {
    std::string name;
    Blocks blocks;
    // With false, a lone paragraph is rendered inline, without a final line break or a format; two
    // paragraphs are still rendered as blocks.
    bool block = true;
    bool asWritten = false;
    std::string text;
    std::vector<PasteFormat> formats = {};
    // When this is nullopt, only the start and the end of the HTML document are checked.
    std::optional<std::string> body = std::nullopt;
    // Caret offset in the plain text after substitution, with the markers taken out.
    std::optional<int64_t> cursor = std::nullopt;
    // Independent of cursor: a marker in a cell sets this flag without giving an offset in the
    // text.
    bool cursorInTable = false;
    int64_t omitted = 0;
    std::vector<PasteTable> tables = {};
    std::vector<std::pair<int64_t, bool>> insertions = {};  // offset, whether an image
};

// Uses EXPECT throughout, so one wrong part does not hide the others, and adds the case name to
// each message.
void check(const Case& c) {
    // The literal rendering takes no values, so {{date}} can only be replaced on the other path.
    const TemplateValues values = {{"date", "2025-03-01"}};
    NativePastePlan plan = c.asWritten ? NativePastePlan::renderAsWritten(c.blocks, c.block)
                                       : NativePastePlan::render(c.blocks, values, c.block);
    EXPECT_EQ(plan.text, c.text) << c.name;
    EXPECT_EQ(plan.formats, c.formats) << c.name;
    EXPECT_TRUE(plan.html.starts_with(head) && plan.html.ends_with(tail)) << c.name << ": " << plan.html;
    if (c.body) {
        EXPECT_EQ(plan.html, head + *c.body + tail) << c.name;
    }
    EXPECT_EQ(plan.cursorUTF16, c.cursor) << c.name;
    EXPECT_EQ(plan.cursorInTable, c.cursorInTable) << c.name;
    EXPECT_EQ(plan.omittedAttachments, c.omitted) << c.name;
    EXPECT_EQ(plan.tables, c.tables) << c.name;
    // Reduced to an offset and an image flag so that the cases need not spell out the image data;
    // an insertion that is not an image counts as false.
    std::vector<std::pair<int64_t, bool>> insertions;
    for (const auto& insertion : plan.insertions)
        insertions.emplace_back(insertion.offset, std::holds_alternative<PasteInsertion::Image>(insertion.kind));
    EXPECT_EQ(insertions, c.insertions) << c.name;
}

}  // namespace

// Body and heading formats leave out the line break, while a quote adds one range over its whole
// text after those of its paragraphs: (0,4) for "a\nb\n". Dashed items and checklist lines get
// formats, bullet and numbered items get none, so a dashed list inside a numbered one is marked
// only for the child. Heading levels 3 and 5 both become subheadings, and a checklist indent of -1
// is raised to 0.
TEST(NativePastePlan, RendersEachBlockKind) {
    // Ranges are counted after substitution. The code block has 24 units on its first line with
    // the date filled in, a line break and 6 more, hence mono(0,31). The inline paragraph has
    // "a\nb" with 3 units, the two links with 2, "#标签" with 3 and the placeholder with 9, hence
    // body(0,17).
    const std::vector<Case> cases = {
        {.name = "one paragraph inline",
         .blocks = {textParagraph("Hi")},
         .block = false,
         .text = "Hi",
         .body = "<span>" + span("Hi") + "</span>"},
        {.name = "one paragraph as a block",
         .blocks = {textParagraph("Hi")},
         .text = "Hi\n",
         .formats = {format("body", 0, 2)},
         .body = p("Hi")},
        {.name = "two paragraphs with the block flag off",
         .blocks = {textParagraph("a"), textParagraph("b")},
         .block = false,
         .text = "a\nb\n",
         .formats = {format("body", 0, 1), format("body", 2, 1)},
         .body = p("a") + p("b")},
        {.name = "heading and paragraph",
         .blocks = {HeadingBlock{1, {text("T")}}, textParagraph("x")},
         .text = "T\nx\n",
         .formats = {format("title", 0, 1), format("body", 2, 1)},
         .body = "<h1>" + span("T") + "</h1>" + p("x")},
        {.name = "heading levels",
         .blocks = {HeadingBlock{2, {text("a")}}, HeadingBlock{3, {text("b")}}, HeadingBlock{5, {text("c")}}},
         .text = "a\nb\nc\n",
         .formats = {format("heading", 0, 1), format("subheading", 2, 1), format("subheading", 4, 1)},
         .body = "<h2>" + span("a") + "</h2><h3>" + span("b") + "</h3><h3>" + span("c") + "</h3>"},
        {.name = "empty paragraph",
         .blocks = {paragraph({})},
         .text = "\n",
         .formats = {format("body", 0, 0)},
         .body = "<p><br></p>"},
        {.name = "dashed list",
         .blocks = {ListBlock{ListKind::dashed, {item("a", {item("b")}), item("c")}}},
         .text = "a\nb\nc\n",
         .formats = {format("dash", 0, 1), format("dash", 2, 1), format("dash", 4, 1)},
         .body = "<ul>" + li("a") + "<ul>" + li("b") + "</ul>" + li("c") + "</ul>"},
        {.name = "bullet list",
         .blocks = {ListBlock{ListKind::bullet, {item("a", {item("b")}), item("c")}}},
         .text = "a\nb\nc\n",
         .body = "<ul>" + li("a") + "<ul>" + li("b") + "</ul>" + li("c") + "</ul>"},
        {.name = "numbered list with a dashed child list",
         .blocks = {ListBlock{ListKind::numbered, {ListItem{{text("a")}, {item("b")}, ListKind::dashed}}}},
         .text = "a\nb\n",
         .formats = {format("dash", 2, 1)},
         .body = "<ol>" + li("a") + "<ul>" + li("b") + "</ul></ol>"},
        {.name = "checklist",
         .blocks = {ChecklistBlock{{check(true, "a", -1), check(false, "b", 2)}}},
         .text = "a\nb\n",
         .formats = {format("checklist", 0, 1, true, 0), format("checklist", 2, 1, false, 2)},
         .body = p("a") + p("b")},
        {.name = "quote",
         .blocks = {QuoteBlock{{textParagraph("a"), textParagraph("b")}}},
         .text = "a\nb\n",
         .formats = {format("body", 0, 1), format("body", 2, 1), format("quote", 0, 4)},
         .body = "<blockquote>" + p("a") + p("b") + "</blockquote>"},
        {.name = "divider",
         .blocks = {textParagraph("a"), DividerBlock{}, textParagraph("b")},
         .text = "a\nb\n",
         .formats = {format("body", 0, 1), format("body", 2, 1)},
         .body = p("a") + p("b"),
         .insertions = {{2, false}}},
        {.name = "image that loads",
         .blocks = {textParagraph("a"), ImageBlock{attachment(pngURL)}},
         .text = "a\n\n",
         .formats = {format("body", 0, 1)},
         .body = p("a") + "<p><br></p>",
         .insertions = {{2, true}}},
        {.name = "image that does not load, and an attachment",
         .blocks = {ImageBlock{attachment("/missing.png")}, AttachmentBlock{attachment("/file.pdf")}},
         .text = placeholder + "\n" + placeholder + "\n",
         .body = p(placeholder) + p(placeholder),
         .omitted = 2},
        {.name = "table",
         .blocks = {textParagraph("x"), TableBlock{{{{text("a", bold)}, {text("{{date}}")}},
                                                    {{text("c")}, {AttachmentInline{attachment("/f")}}}}}},
         .text = "x\n\uFFFC\n",
         .formats = {format("body", 0, 1)},
         .body = p("x") + "<table><tr><td>" + span("<b>a</b>") + "</td><td>" + span("2025-03-01") +
                 "</td></tr><tr><td>" + span("c") + "</td><td>" + placeholder + "</td></tr></table>",
         .omitted = 1,
         .tables = {{2, {{"a", "2025-03-01"}, {"c", placeholder}}}}},
        {.name = "code",
         .blocks = {CodeBlock{"if a < b && \"{{date}}\"\n  go()"}},
         .text = "if a < b && \"2025-03-01\"\n  go()\n",
         .formats = {format("mono", 0, 31)},
         .body = "<pre>if a &lt; b &amp;&amp; &quot;2025-03-01&quot;\n  go()</pre>"},
        {.name = "inline kinds",
         .blocks = {paragraph({text("a\nb", Style{.bold = true, .italic = true}),
                               LinkInline{"L", "https://x.test/?a=1&b=\"2\""},
                               NoteLinkInline{"N", NoteRef{"U-1", {}, {}}}, TagInline{"标签"},
                               AttachmentInline{attachment("/f")}})},
         .text = "a\nbLN#标签" + placeholder + "\n",
         .formats = {format("body", 0, 17)},
         .body = "<p>" + span("<b><i>a</i></b><br><b><i>b</i></b>") +
                 "<a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\">" + span("L") + "</a>"
                 "<a href=\"notes://showNote?identifier=U-1\">" + span("N") + "</a>#标签" +
                 placeholder + "</p>",
         .omitted = 1},
        {.name = "nothing", .blocks = {}, .text = "", .body = ""},
    };
    // A divider adds no text and only records an insertion at the start of the next line, while a
    // loaded image keeps an empty line for itself. An image that fails to load and an attachment
    // leave the placeholder and raise the omitted count, inside table cells too. A table is one
    // U+FFFC line in the text, with its cells kept apart in tables.
    for (const auto& c : cases) check(c);
}

// The first marker in the running text sets the caret and later ones are removed without effect. A
// marker in a cell sets cursorInTable only if no caret came before it, and it does not use up the
// caret: a marker in a later paragraph still gives an offset, so both can be set.
TEST(NativePastePlan, PlacesTheCaretMarker) {
    // Text produced before the marker counts in its final form. In the code case "ab\n" takes 3
    // units and the filled-in date with its space 11, so the caret is at 14, although {{date}}
    // itself is only 8 units long. A tag counts with its #, so "ab\n#tx" puts the caret at 6, and
    // the emoji counts as two units.
    const std::vector<Case> cases = {
        {.name = "after a heading, a second marker dropped",
         .blocks = {HeadingBlock{1, {text("T")}}, textParagraph("a{{cursor}}b"), textParagraph("{{cursor}}c")},
         .text = "T\nab\nc\n",
         .formats = {format("title", 0, 1), format("body", 2, 2), format("body", 5, 1)},
         .cursor = 3},
        {.name = "alone on its line",
         .blocks = {textParagraph("x"), textParagraph("{{cursor}}")},
         .text = "x\n\n",
         .formats = {format("body", 0, 1), format("body", 2, 0)},
         .body = p("x") + "<p><br></p>",
         .cursor = 2},
        {.name = "in a link after a tag",
         .blocks = {textParagraph("ab"), paragraph({TagInline{"t"}, LinkInline{"x{{cursor}}", "https://x.test"}})},
         .text = "ab\n#tx\n",
         .formats = {format("body", 0, 2), format("body", 3, 3)},
         .cursor = 6},
        {.name = "in code",
         .blocks = {textParagraph("ab"), CodeBlock{"{{date}} {{cursor}}"}},
         .text = "ab\n2025-03-01 \n",
         .formats = {format("body", 0, 2), format("mono", 3, 11)},
         .cursor = 14},
        {.name = "inline",
         .blocks = {textParagraph("😀{{cursor}}!")},
         .block = false,
         .text = "😀!",
         .cursor = 2},
        {.name = "in a table cell",
         .blocks = {TableBlock{{{{text("a{{cursor}}")}}}}},
         .text = "\uFFFC\n",
         .cursorInTable = true,
         .tables = {{0, {{"a"}}}}},
        {.name = "before a table that holds one too",
         .blocks = {textParagraph("{{cursor}}a"), TableBlock{{{{text("{{cursor}}")}}}}, textParagraph("{{cursor}}")},
         .text = "a\n\uFFFC\n\n",
         .formats = {format("body", 0, 1), format("body", 4, 0)},
         .cursor = 0,
         .tables = {{2, {{""}}}}},
        {.name = "after a table that held one",
         .blocks = {TableBlock{{{{text("{{cursor}}")}}}}, textParagraph("x{{cursor}}")},
         .text = "\uFFFC\nx\n",
         .formats = {format("body", 2, 1)},
         .cursor = 3,
         .cursorInTable = true,
         .tables = {{0, {{""}}}}},
    };
    for (const auto& c : cases) check(c);
}

// Text sent by a client is no template: what it says arrives unchanged, caret markers included.
TEST(NativePastePlan, RendersTextAsWrittenWhenAskedTo) {
    // The markers count at full length here: "a {{cursor}} {{date}}" is 1+1+10+1+8, or 21 units.
    // The cursor fields stay at their defaults, so check() also asserts that a literal marker
    // places no caret, in a cell as well as in a paragraph.
    const std::vector<Case> cases = {
        {.name = "paragraph",
         .blocks = {textParagraph("a {{cursor}} {{date}}")},
         .asWritten = true,
         .text = "a {{cursor}} {{date}}\n",
         .formats = {format("body", 0, 21)},
         .body = p("a {{cursor}} {{date}}")},
        {.name = "table cell",
         .blocks = {TableBlock{{{{text("{{cursor}}")}, {LinkInline{"{{date}}", "https://x.test"}}}}}},
         .asWritten = true,
         .text = "\uFFFC\n",
         .tables = {{0, {{"{{cursor}}", "{{date}}"}}}}},
        {.name = "code and inline",
         .blocks = {CodeBlock{"{{cursor}}"}},
         .asWritten = true,
         .text = "{{cursor}}\n",
         .formats = {format("mono", 0, 10)}},
        {.name = "one paragraph inline",
         .blocks = {textParagraph("{{cursor}}")},
         .block = false,
         .asWritten = true,
         .text = "{{cursor}}",
         .body = "<span>" + span("{{cursor}}") + "</span>"},
    };
    for (const auto& c : cases) check(c);
}

// The inserted strings have one unit for an image and two for a divider, whose line break is part
// of the insertion.
TEST(NativePastePlan, InsertionsSayWhatTheyAdd) {
    const Blocks blocks = {ImageBlock{attachment(pngURL)}, DividerBlock{}, ImageBlock{attachment(pngURL)}};
    auto plan = NativePastePlan::render(blocks, {}, true);
    // Has to stop the test on failure, since the lines below index into the vector; the null check
    // on image guards its dereference in the same way.
    ASSERT_EQ(plan.insertions.size(), 3u);
    EXPECT_EQ(plan.imageCount(), 2);
    EXPECT_EQ(plan.insertions[0].inserted(), "\uFFFC");
    EXPECT_EQ(plan.insertions[1].inserted(), "\uFFFC\n");
    const auto* image = std::get_if<PasteInsertion::Image>(&plan.insertions[0].kind);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->image.uti, "public.png");
    EXPECT_EQ(image->image.data.size(), 8u);
}
