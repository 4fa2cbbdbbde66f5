/*
 * Writes note blocks as Markdown, HTML and JSON, reads them back and compares. Three tests share
 * the table from rows(), where a row gives its blocks and the result expected from each form that
 * changes them. The fixture writes the image file the table refers to, so rows() is called inside
 * the tests, after SetUp. A further test builds random text from Markdown's special characters,
 * wraps it in five kinds of block and checks that the text survives export and import.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "BlockPrinting.h"
#include "BlockShorthand.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteKitCore/Document/NotesHTML.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

// Blocks written in one form and read back. Where a form cannot carry something, the row states
// exactly what comes back instead (and, for Markdown, the notice the export gives).
namespace {

struct Row {
    const char* name;
    Blocks blocks;
    std::optional<Blocks> fromMarkdown;  // absent: the same blocks
    // Compared exactly, so an empty list demands that the export gives no notice. A changed result
    // need not come with one: the images row comes back with other identifiers and still expects
    // none.
    std::vector<std::string> lossy;
    std::optional<Blocks> fromHTML;  // absent: the same blocks
};

const std::string dataURL = "data:image/png;base64,aGk=";

// Columns follow the order of Row's fields. A bare {} in the third or fifth place is an empty
// optional, meaning the same blocks come back; it does not mean an empty document.
std::vector<Row> rows(const std::string& imagePath) {
    Style all{.bold = true, .italic = true, .underline = true, .strike = true};
    // Shared by two rows. Inline it leaves nothing behind in either form; as a block it comes back
    // from Markdown as a link, with a notice, and from HTML as plain text holding its file name.
    Attachment pdf{"ATT-1", "com.adobe.pdf", "a.pdf", "/m/a.pdf"};
    // Some rows pin down where white space goes. In Markdown the edge blanks of styled runs move
    // into the plain text between them: bold "bold ", plain "plain " and struck " struck" come
    // back as "bold", " plain  " and "struck", so no character is lost. HTML returns the same runs
    // unchanged.
    return {
        {"headings", {HeadingBlock{1, {text("Title")}}, HeadingBlock{2, {text("Sub "), text("it", italic)}}, HeadingBlock{3, {}}},
         {}, {},
         Blocks{HeadingBlock{1, {text("Title")}}, HeadingBlock{2, {text("Sub "), text("it", italic)}}}},
        {"styles",
         {paragraph({text("b", bold), text(" "), text("i", italic), text(" "), text("s", strike), text(" "),
                     text("u", underline), text(" "), text("all", all), text(" "), text("bi", {.bold = true, .italic = true}),
                     text(" end")})}},
        {"links, note links, tags, inline attachments",
         {paragraph({text("see "), LinkInline{"site", "https://e.com/a?b=1"}, text(" and "),
                     NoteLinkInline{"other", NoteRef{"N-1"}}, text(" "), TagInline{"work"}, text(" done"),
                     AttachmentInline{pdf}})},
         Blocks{paragraph({text("see "), LinkInline{"site", "https://e.com/a?b=1"}, text(" and "),
                           NoteLinkInline{"other", NoteRef{"N-1"}}, text(" "), TagInline{"work"}, text(" done")})},
         {},
         Blocks{paragraph({text("see "), LinkInline{"site", "https://e.com/a?b=1"}, text(" and "),
                           LinkInline{"other", "notes://showNote?identifier=N-1"}, text(" "), TagInline{"work"},
                           text(" done")})}},
        {"ordinary text that looks like markup",
         {paragraph({text("# not a heading")}), paragraph({text("- not a list")}), paragraph({text("+ nor this")}),
          paragraph({text("> no quote")}), paragraph({text("1. not numbered")}), paragraph({text("2) either")}),
          paragraph({text("---")}), paragraph({text("keep ~~these~~ and 3~5 and <u>tags</u> <b>too</b>")}),
          paragraph({text("a*b*c _d_ `e` [f](g) \\ AT&T &amp; &#35;")}), paragraph({text("    indented like code")}),
          paragraph({text("\ttabbed")}), paragraph({text("  two spaces")})}},
        {"styled runs with white space at their edges",
         {paragraph({text("bold ", bold), text("plain "), text(" struck", strike), text("!")})},
         Blocks{paragraph({text("bold", bold), text(" plain  "), text("struck", strike), text("!")})}},
        {"lists",
         {ListBlock{ListKind::bullet, {item("a", {item("b", {item("c")})}), item("d")}},
          ListBlock{ListKind::numbered, {item("one", {item("x"), item("y")}), item("two")}}}},
        {"dashed list",
         {ListBlock{ListKind::dashed, {item("a")}}},
         Blocks{ListBlock{ListKind::bullet, {item("a")}}},
         {"短横线列表按圆点列表导出"},
         Blocks{ListBlock{ListKind::bullet, {item("a")}}}},
        {"neighbouring lists",
         {ListBlock{ListKind::bullet, {item("a")}}, ChecklistBlock{{check(false, "b", 0)}},
          ListBlock{ListKind::bullet, {item("c")}}, ListBlock{ListKind::numbered, {item("d")}},
          ListBlock{ListKind::numbered, {item("e")}}},
         {}, {},
         Blocks{ListBlock{ListKind::bullet, {item("a")}}, ListBlock{ListKind::bullet, {item("☐ b")}},
                ListBlock{ListKind::bullet, {item("c")}}, ListBlock{ListKind::numbered, {item("d")}},
                ListBlock{ListKind::numbered, {item("e")}}}},
        {"checklist",
         {ChecklistBlock{{check(false, "A", 0), check(true, "B", 1), check(false, "C", 2), check(true, "D", 0)}}},
         {}, {},
         Blocks{ListBlock{ListKind::bullet, {item("☐ A", {item("☑ B", {item("☐ C")})}), item("☑ D")}}}},
        {"code", {CodeBlock{"let x = 1\n  ```\nreturn *x*"}}},
        {"indented code with blank lines, also quoted",
         {CodeBlock{"    for x in y:\n\n\tprint(x < 1) & <b>  "}, QuoteBlock{{CodeBlock{"  quoted\n\n\n  code"}}}}},
        {"quote", {QuoteBlock{{paragraph({text("quoted "), text("bold", bold)})}},
                   QuoteBlock{{ListBlock{ListKind::bullet, {item("in a quote")}}}}}},
        {"quote of two paragraphs",
         {QuoteBlock{{paragraph({text("a")}), paragraph({text("b")})}}},
         Blocks{QuoteBlock{{paragraph({text("a b")})}}}},
        {"table",
         {TableBlock{{{{text("h1")}, {text("h*2|x")}}, {{text("a", bold)}, {text("b_c")}}, {{}, {TagInline{"t"}}}}}},
         {}, {},
         Blocks{TableBlock{{{{text("h1")}, {text("h*2|x")}}, {{text("a")}, {text("b_c")}}, {{}, {TagInline{"t"}}}}}}},
        {"images",
         {ImageBlock{Attachment{"IMG-1", "public.png", "a.png", imagePath}}, ImageBlock{Attachment{"IMG-2", "public.png", {}, dataURL}}},
         Blocks{ImageBlock{Attachment{"", "public.png", "a.png", imagePath}},
                ImageBlock{Attachment{"", "public.data", {}, dataURL}}},
         {},
         Blocks{ImageBlock{Attachment{"data:image/png;base64,UE5H", "public.image", {}, "data:image/png;base64,UE5H"}},
                ImageBlock{Attachment{dataURL, "public.image", {}, dataURL}}}},
        {"attachment",
         {AttachmentBlock{pdf}},
         Blocks{paragraph({LinkInline{"com.adobe.pdf", "ATT-1"}})},
         {"附件 com.adobe.pdf 只保留了标识"},
         Blocks{paragraph({text("a.pdf")})}},
        {"divider", {paragraph({text("above")}), DividerBlock{}, paragraph({text("below")})}},
    };
}

class FormatRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must exist first, since ofstream creates files but not directories. The blank
        // in its name also makes the Markdown image row carry a path with a space.
        fs::create_directories(folder / "Group Containers");
        imagePath = (folder / "Group Containers" / "a.png").string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test reads it. The HTML form embeds these three bytes, which is why the images row
        // expects UE5H, their base64 form.
        std::ofstream(imagePath, std::ios::binary) << "PNG";
    }

    ScratchFolder scratch{"round-trip"};
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path folder = scratch.path();
    std::string imagePath;
};

}  // namespace

TEST_F(FormatRoundTrip, Markdown) {
    for (const auto& row : rows(imagePath)) {
        auto exported = MarkdownExporter::exportBlocks(row.blocks);
        // The row name and the exported Markdown are added to a failure, because the blocks alone
        // do not show whether the writer or the reader went wrong.
        EXPECT_EQ(MarkdownParser::blocks(exported.markdown), row.fromMarkdown.value_or(row.blocks))
            << row.name << "\n" << exported.markdown;
        EXPECT_EQ(exported.lossy, row.lossy) << row.name;
    }
}

TEST_F(FormatRoundTrip, NotesHTML) {
    for (const auto& row : rows(imagePath)) {
        auto html = NotesHTMLWriter::html(row.blocks);
        // The writer returns only a string, so there is no list of notices to check here; the
        // row's fromHTML is the sole record of what this form changes.
        EXPECT_EQ(NotesHTML::blocks(html), row.fromHTML.value_or(row.blocks)) << row.name << "\n" << html;
    }
}

// JSON has no column of its own in the table: it must carry every row exactly, attachments and
// identifiers included. Going through dump() and parse() tests the written text, not just the
// in-memory value.
TEST_F(FormatRoundTrip, JSON) {
    for (const auto& row : rows(imagePath)) {
        auto text = nlohmann::json(row.blocks).dump();
        EXPECT_EQ(nlohmann::json::parse(text).get<Blocks>(), row.blocks) << row.name;
    }
}

namespace {

// Text made of the characters that Markdown treats specially, with blanks, breaks, letters, digits and
// wide characters between them.
std::string generatedText(std::mt19937& random, bool lineBreaks) {
    // Drawn by index, so an entry listed twice, such as the single space, comes up twice as often.
    // Adding, removing or moving an entry changes the texts that a given seed produces.
    static const std::vector<std::string> pieces = {
        "\\", "*", "_", "`", "[", "]", "(", ")", "!", "#", "##", "-", "+", "=", ">", "<", "&", ";", "|", "~",
        ":", ".", ")", "@", "\"", "'", "{", "}", "^", "$", "%", "/", "?", "1", "23", "a", "Zb", "x", " ", " ",
        "  ", "\t", "\r", "&amp;", "&#35;", "<br>", "<u>", "</u>", "www.e.com", "http://e.com", "中文", "\u3000",
        "\u00a0", "\U0001F680", "---", "***", "```", "~~~", "1.", "2)", "- [ ] ", "[x]", "\\\n"};
    std::string out;
    // The count is drawn once, in the initialiser, which gives 0 to 11 turns; a text can therefore
    // be empty, and callers must expect that.
    for (size_t i = 0, n = random() % 12; i < n; ++i) {
        if (lineBreaks && random() % 6 == 0) out += "\n";
        const auto& piece = pieces[random() % pieces.size()];
        // Without line breaks, a piece that holds one is dropped but still uses up its turn, so
        // the text just gets shorter.
        if (!lineBreaks && piece.find('\n') != std::string::npos) continue;
        out += piece;
    }
    return out;
}

// Writes line breaks, tabs and carriage returns as escapes, so that they can be told apart in a
// failure message.
std::string visible(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : std::string(1, c);
    return out;
}

// The text of the single block that import gives back, whatever its kind.
std::string textOf(const Blocks& blocks) {
    // Text that import split or lost yields a marker such as "<2 blocks>" in place of text. The
    // caller's comparison then fails and the message shows what happened.
    if (blocks.size() != 1) return "<" + std::to_string(blocks.size()) + " blocks>";
    const Block& block = blocks[0];
    if (const auto* paragraph = block.as<ParagraphBlock>()) return BlockBuilder::plain(paragraph->inlines);
    if (const auto* heading = block.as<HeadingBlock>()) return BlockBuilder::plain(heading->inlines);
    // A list with more than one item falls through to the last return, since one item went in and
    // a second means its text was split.
    if (const auto* list = block.as<ListBlock>(); list && list->items.size() == 1)
        return BlockBuilder::plain(list->items[0].inlines);
    if (const auto* checklist = block.as<ChecklistBlock>(); checklist && checklist->items.size() == 1)
        return BlockBuilder::plain(checklist->items[0].inlines);
    // The rule of exactly one block applies again inside the quote.
    if (const auto* quote = block.as<QuoteBlock>()) return textOf(quote->blocks);
    return "<another kind of block>";
}

}  // namespace

TEST(MarkdownRoundTrip, GeneratedTextComesBackUnchanged) {
    // A fixed seed and plain remainders make each run test the same texts. The standard fixes the
    // generator's sequence, whereas the results of its distribution classes may differ between
    // libraries.
    std::mt19937 random(20260212);
    const std::vector<Style> styles = {Style{}, bold, italic, strike, underline, Style{true, true, true, true}};
    int failures = 0;
    // The limit is checked only between texts, and one text can fail in all five kinds, so at most
    // 14 failures are reported: 9 before the last text plus 5.
    for (int i = 0; i < 4000 && failures < 10; ++i) {
        std::string text = generatedText(random, true);
        // An empty text is skipped here as well, as the search finds nothing in it. Wide blanks
        // such as U+3000 are not in this set, so a text made only of them is still tested.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;  // white space alone is no block
        Style style = styles[random() % styles.size()];
        Inlines inlines{TextInline{text, style}};
        // The same inlines go into each kind, because markup that is harmless in one place can
        // have a meaning in another. Each block is exported alone, so neighbours cannot affect the
        // result.
        const std::vector<std::pair<const char*, Block>> blocks = {
            {"paragraph", paragraph(inlines)},
            {"heading", HeadingBlock{2, inlines}},
            {"list item", ListBlock{ListKind::numbered, {ListItem{inlines, {}}}}},
            {"checklist item", ChecklistBlock{{CheckItem{true, inlines, 1}}}},
            {"quote", QuoteBlock{{paragraph(inlines)}}},
        };
        for (const auto& [kind, block] : blocks) {
            auto markdown = MarkdownExporter::exportBlocks({block}).markdown;
            // Only the text is compared; a change of style or of block kind is left to the table
            // tests above.
            auto back = textOf(MarkdownParser::blocks(markdown));
            if (back == text) continue;
            ++failures;
            ADD_FAILURE() << kind << " of \"" << visible(text) << "\" came back as \"" << visible(back)
                          << "\" from:\n" << markdown;
        }
    }
}
