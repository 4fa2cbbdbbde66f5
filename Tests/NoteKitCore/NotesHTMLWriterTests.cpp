/*
 * Checks the HTML text that note blocks turn into, by comparing strings exactly for the most part.
 * The tests share one helper that walks a table of named cases, so most rules are rows rather than
 * code. The link test instead renders one set of blocks twice, in the mode for outside readers and
 * in the default mode. The image test writes small files first, because the result depends on what
 * can be read from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

// Only the path varies. The declared type stays public.png for svg and jpg paths too, so the media
// types in the expected data URLs cannot come from the attachment's type.
Block image(std::optional<std::string> path) { return ImageBlock{Attachment{"I", "public.png", {}, std::move(path)}}; }

// Rows are filled by position, so the order of these fields must match the tables below.
struct WriterCase {
    const char* name;
    Blocks blocks;
    std::string html;
};

void expectHTML(const std::vector<WriterCase>& cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports the
    // failing rows together.
    for (const auto& c : cases) EXPECT_EQ(NotesHTMLWriter::html(c.blocks), c.html) << c.name;
}

}  // namespace

// Heading levels are held to 1 to 3: 0 gives h1 and 5 gives h3. Lists without items, quotes of
// empty paragraphs and tables without rows leave no tags, while an empty heading and an attachment
// named "" still do.
TEST(NotesHTMLWriter, Blocks) {
    // An item's own kind rules the list nested in it and carries on downwards: with numbered set
    // on a, both b and c land in ol. An attachment shows its name, even an empty one, then its
    // type, and the fixed word only when the type is empty too.
    expectHTML({
        {"nothing", {}, ""},
        {"empty paragraphs vanish, headings stay",
         {paragraph({AttachmentInline{Attachment{"A", "public.png"}}}), paragraph({text("")}), HeadingBlock{1, {}}},
         "<h1></h1>"},
        {"heading levels", {HeadingBlock{0, {text("a")}}, HeadingBlock{2, {text("b")}}, HeadingBlock{5, {text("c")}}},
         "<h1>a</h1><h2>b</h2><h3>c</h3>"},
        {"lists take the outer kind",
         {ListBlock{ListKind::dashed, {item("a")}}, ListBlock{ListKind::bullet, {item("b", {item("c")})}},
          ListBlock{ListKind::numbered, {item("d")}}, ListBlock{ListKind::numbered, {}}},
         "<ul><li>a</li></ul><ul><li>b<ul><li>c</li></ul></li></ul><ol><li>d</li></ol>"},
        {"nested lists of their own kind",
         {ListBlock{ListKind::bullet, {ListItem{{text("a")}, {item("b", {item("c")})}, ListKind::numbered}}}},
         "<ul><li>a<ol><li>b<ol><li>c</li></ol></li></ol></li></ul>"},
        {"code keeps line breaks", {CodeBlock{"a<b\n  c"}}, "<pre>a&lt;b\n  c</pre>"},
        {"quotes", {QuoteBlock{{paragraph({}), paragraph({text("")})}}, QuoteBlock{{paragraph({text("q")}), DividerBlock{}}}},
         "<blockquote><p>q</p><hr></blockquote>"},
        {"tables", {TableBlock{}, TableBlock{{{{text("a")}, {}}, {{text("b")}}}}},
         "<table><tr><td>a</td><td></td></tr><tr><td>b</td></tr></table>"},
        {"attachments",
         {AttachmentBlock{Attachment{"A", "com.adobe.pdf", "a&b.pdf"}}, AttachmentBlock{Attachment{"A", "t", ""}},
          AttachmentBlock{Attachment{"A", "com.adobe.pdf"}}, AttachmentBlock{Attachment{"A", ""}}},
         "<p>a&amp;b.pdf</p><p></p><p>com.adobe.pdf</p><p>附件</p>"},
    });
}

// Double quotes are escaped inside href but stay as they are in text. A line break closes the
// style tags and opens them again after the br, and a styled run holding nothing but a break gives
// no empty tags.
TEST(NotesHTMLWriter, InlinesAndStyles) {
    // With all four styles set, the expected string pins the whole nesting order, from u outermost
    // to i innermost.
    Style all{.bold = true, .italic = true, .underline = true, .strike = true};
    expectHTML({
        {"escaping", {paragraph({text("a<b&c>\"'"), LinkInline{"x<y", "https://e.com/?a=1&b=\"2\""}})},
         "<p>a&lt;b&amp;c&gt;\"'<a href=\"https://e.com/?a=1&amp;b=&quot;2&quot;\">x&lt;y</a></p>"},
        {"styles nest u s b i", {paragraph({text("a", all), text("b", {.bold = true, .italic = true})})},
         "<p><u><s><b><i>a</i></b></s></u><b><i>b</i></b></p>"},
        {"line breaks split the styled run",
         {paragraph({text("a\nb", {.bold = true}), text("c\n\n"), text("\n", {.italic = true})})},
         "<p><b>a</b><br><b>b</b>c<br><br><br></p>"},
        {"note links, tags, inline attachments",
         {paragraph({NoteLinkInline{"n", NoteRef{"U-1", 3, {}}}, TagInline{"a&b"}, AttachmentInline{Attachment{"A", "x"}}})},
         "<p><a href=\"notes://showNote?identifier=U-1\">n</a>#a&amp;b</p>"},
    });
}

// HTML handed to other programs links web and mail addresses and notes only; what goes into a note
// keeps every link it has.
TEST(NotesHTMLWriter, HTMLForReadersLinksWebAndMailAddressesOnly) {
    const Blocks blocks = {
        paragraph({LinkInline{"a", "javascript:alert(3)"}, LinkInline{"b", "JaVaScRiPt:alert(1)"},
                   LinkInline{"c", "data:text/html,<script>x</script>"}, LinkInline{"d", "vbscript:msgbox(1)"},
                   LinkInline{"e", "file:///etc/passwd"}, LinkInline{"javascript:x", "javascript:x"},
                   LinkInline{"f", "java\tscript:x"}}),
        ListBlock{ListKind::bullet, {ListItem{{LinkInline{"g", "HTTPS://E.COM/x"}}}}},
        TableBlock{{{{LinkInline{"h", "mailto:a@b.example"}}, {LinkInline{"i", "Data:,x"}}}}},
        paragraph({NoteLinkInline{"n", NoteRef{"U-1", 3, {}}}}),
        image("/gone/a.png"),
    };
    // A link that is turned down becomes its text with the address in full-width brackets. Where
    // text and address are equal, as with javascript:x, it is written once. The image that cannot
    // be loaded follows the same rule with its file URL.
    EXPECT_EQ(NotesHTMLWriter::html(blocks, NotesHTMLWriter::Links::webAndMail),
              "<p>a（javascript:alert(3)）b（JaVaScRiPt:alert(1)）c（data:text/html,&lt;script&gt;x&lt;/script&gt;）"
              "d（vbscript:msgbox(1)）e（file:///etc/passwd）javascript:xf（java\tscript:x）</p>"
              "<ul><li><a href=\"HTTPS://E.COM/x\">g</a></li></ul>"
              "<table><tr><td><a href=\"mailto:a@b.example\">h</a></td><td>i（Data:,x）</td></tr></table>"
              "<p><a href=\"notes://showNote?identifier=U-1\">n</a></p><p>图片（file:///gone/a.png）</p>");
    // Without the second argument the same blocks keep these addresses as real links.
    auto stored = NotesHTMLWriter::html(blocks);
    EXPECT_NE(stored.find("<a href=\"javascript:alert(3)\">a</a>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<a href=\"file:///gone/a.png\">图片</a>"), std::string::npos) << stored;
}

// Nesting depends on whether an item is deeper than the one before, not on by how much: going from
// 0 to 2 opens one list. An item shallower than the first has no parent to return to, so indents 2
// then 0 give two separate lists.
TEST(NotesHTMLWriter, ChecklistsNestByIndent) {
    expectHTML({
        {"nested", {ChecklistBlock{{check(false, "A", 0), check(true, "B", 1), check(false, "C", 0)}}},
         "<ul><li>☐ A<ul><li>☑ B</li></ul></li><li>☐ C</li></ul>"},
        {"two levels deeper nests once", {ChecklistBlock{{check(false, "A", 0), check(false, "B", 2)}}},
         "<ul><li>☐ A<ul><li>☐ B</li></ul></li></ul>"},
        {"deeper first", {ChecklistBlock{{check(false, "A", 2), check(false, "B", 0)}}},
         "<ul><li>☐ A</li></ul><ul><li>☐ B</li></ul>"},
        {"negative indents count as 0",
         {ChecklistBlock{{check(false, "A", -1), check(true, "B", -2), check(false, "C", 1)}}},
         "<ul><li>☐ A</li><li>☑ B<ul><li>☐ C</li></ul></li></ul>"},
    });
}

TEST(NotesHTMLWriter, ImagesEmbedLoadableFilesAndLinkTheRest) {
    ScratchFolder scratch("html-writer");
    const fs::path& folder = scratch.path();
    // Each temporary stream closes at the end of its statement, so the bytes are on disk before
    // the writer reads them. Four bytes need base64 padding (UE5HIQ==), while the six and three
    // bytes below need none.
    std::ofstream(folder / "a.png", std::ios::binary) << "PNG!";
    std::ofstream(folder / "b.svg", std::ios::binary) << "<svg/>";
    std::ofstream(folder / "c.jpg", std::ios::binary) << "JPG";
    auto path = [&](const char* name) { return (folder / name).string(); };
    // Only local files that can be read are embedded. A web address becomes a link, a data URL is
    // passed on with its quotes escaped, and a missing or empty path gives nothing.
    expectHTML({
        {"png", {image(path("a.png"))}, "<div><img src=\"data:image/png;base64,UE5HIQ==\"></div>"},
        {"svg", {image(path("b.svg"))}, "<div><img src=\"data:image/svg+xml;base64,PHN2Zy8+\"></div>"},
        {"jpeg", {image(path("c.jpg"))}, "<div><img src=\"data:image/jpeg;base64,SlBH\"></div>"},
        {"missing file", {image(path("gone.png"))}, "<p><a href=\"file://" + path("gone.png") + "\">图片</a></p>"},
        {"data URL", {image("data:image/png;base64,\"x\"")},
         "<div><img src=\"data:image/png;base64,&quot;x&quot;\"></div>"},
        // Each picture on a line of its own, so that two in a row stay two in Notes.
        {"two in a row", {image(path("a.png")), image("data:image/png;base64,aGk=")},
         "<div><img src=\"data:image/png;base64,UE5HIQ==\"></div><div><img src=\"data:image/png;base64,aGk=\"></div>"},
        {"web address", {image("https://e.com/a.png?x=1&y")}, "<p><a href=\"https://e.com/a.png?x=1&amp;y\">图片</a></p>"},
        {"no path", {image(std::nullopt), image("")}, ""},
    });
    fs::remove_all(folder);
    // The html and body tags are there even when there are no blocks.
    EXPECT_EQ(NotesHTMLWriter::document({}), "<html><body></body></html>");
    EXPECT_EQ(NotesHTMLWriter::document({DividerBlock{}}), "<html><body><hr></body></html>");
}
