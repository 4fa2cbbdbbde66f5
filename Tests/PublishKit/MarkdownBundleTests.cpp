/*
 * Writes notes and hand-built documents as Markdown into scratch folders and checks the result in
 * two ways. One test turns note blocks into a document, writes it, cuts off the front matter and
 * parses the rest with cmark-gfm, then compares what the parser shows with the document's own
 * plain body. The others compare the written text character for character and check the files on
 * disk, the names given to copied pictures and the notices about those that had no source. The two
 * ways complement each other: exact text pins the form, the parser proves that the escaping works.
 */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PublishKit/MarkdownBundle.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Kind = PublishBlock::Kind;
namespace fs = std::filesystem;

namespace {

// The exact header expected for the support document with its default title and no tags. Tests
// also cut the output at this string's length, so a change to that document's title, dates or
// source must be made here too.
const std::string frontMatter =
    "---\ntitle: \"标题\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\ntags: []\n"
    "source: \"notes://showNote?identifier=U\"\n---\n";

// The Markdown of the blocks, after the front matter.
std::string body(const std::vector<PublishBlock>& blocks) {
    ScratchFolder folder("markdown");
    auto text = MarkdownBundle::write(document(blocks), folder.path()).text;
    EXPECT_TRUE(text.starts_with(frontMatter + "\n")) << text;
    // The check above does not stop the function, so a text shorter than the header still gets
    // here; std::min then gives an empty string where substr would throw. The extra character is
    // the blank line between header and body.
    return text.substr(std::min(text.size(), frontMatter.size() + 1));
}

// What a GitHub-style reader (cmark-gfm with its extensions) shows of a Markdown text: the texts of
// its blocks joined by a blank line, the addresses it links, and whatever it took for markup other than
// text, links, headings, quotes, code blocks, tables and the "<br>" of a table cell's line feed.
struct Reading {
    // Built to be comparable with PublishDoc::plainBody, so the joining rules in GitHubReader must
    // match that method's.
    std::string text;
    // In the order they are met, table cells included.
    std::vector<std::string> links;
    // Entries of the form "type: literal", such as "emph: ". Text that was escaped properly leaves
    // this empty.
    std::vector<std::string> markup;
};

// Walks the parsed tree in two layers: block handles block nodes and hands their contents to
// inlines, and both collect into reading_. Since read moves reading_ out, a reader serves one
// text, and the test makes a new one for each case.
class GitHubReader {
public:
    Reading read(const std::string& markdown) {
        // Must come before the lookup by name below, which finds registered extensions only.
        cmark_gfm_core_extensions_ensure_registered();
        std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                       cmark_parser_free);
        // Attached before the text is fed, because the parser recognises blocks such as tables
        // while it takes in lines. With these on, an unescaped "~~s~~" or a bare web address in a
        // note becomes a node of its own and shows up in markup or links.
        for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
            cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
        cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
        // The finished tree belongs to the caller and is freed apart from the parser, hence a
        // deleter for each.
        std::unique_ptr<cmark_node, void (*)(cmark_node*)> root(cmark_parser_finish(parser.get()), cmark_node_free);
        block(root.get());
        return std::move(reading_);
    }

private:
    // Compares by name because node types added by extensions, such as tables, get their numbers
    // at registration and are no compile-time constants.
    static std::string kind(cmark_node* node) { return cmark_node_get_type_string(node); }
    // The library returns null for nodes without a literal, such as emphasis or lists, and a
    // std::string must not be built from null.
    static std::string literal(cmark_node* node) {
        const char* text = cmark_node_get_literal(node);
        return text ? text : "";
    }

    // Puts the blank line before a text, and only when something precedes it, so empty blocks
    // leave no gap: "a", "", "b" gives "a\n\nb".
    void add(const std::string& text) {
        if (text.empty()) return;
        reading_.text += (reading_.text.empty() ? "" : "\n\n") + text;
    }

    // Containers are walked into, so a quote's paragraphs are joined like top-level ones. A
    // divider shows no text and is passed over. Any other type, such as a list or an HTML block,
    // is recorded without its contents: an unescaped "- a" fails both the markup check and the
    // text check.
    void block(cmark_node* node) {
        auto type = kind(node);
        if (type == "document" || type == "block_quote") {
            for (auto* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) block(child);
        } else if (type == "paragraph" || type == "heading") {
            add(inlines(node));
        } else if (type == "code_block") {
            auto code = literal(node);
            // The parser ends a code block's literal with a line feed that is not part of the
            // code. Just one is removed, so blank lines at the end of the code itself survive.
            add(code.substr(0, code.size() - (code.ends_with('\n') ? 1 : 0)));
        } else if (type == "table") {
            std::string rows;
            // The header is the first row node, while the "---" line has no node, so rows come out
            // as the note has them: cells joined by " | ", rows by a line feed.
            for (auto* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
                if (row != cmark_node_first_child(node)) rows += "\n";
                for (auto* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                    rows += (cell == cmark_node_first_child(row) ? "" : " | ") + inlines(cell);
            }
            add(rows);
        } else if (type != "thematic_break") {
            reading_.markup.push_back(type + ": " + literal(node));
        }
    }

    // Returns the visible text of a node's children, adding links and unexpected markup to
    // reading_ on the way. A cell holding "多行", a line feed and a literal "<br>" shows why
    // escaping matters: the line feed arrives as an html_inline "<br>" and turns back into a line
    // feed, while the escaped one arrives as text and stays "<br>".
    std::string inlines(cmark_node* node) {
        std::string out;
        for (auto* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            auto type = kind(child);
            if (type == "text") {
                out += literal(child);
            } else if (type == "softbreak" || type == "linebreak" ||
                       (type == "html_inline" && literal(child) == "<br>")) {
                out += "\n";
            } else if (type == "link") {
                // The address is kept apart from the text, which gets just the link's label.
                reading_.links.push_back(cmark_node_get_url(child));
                out += inlines(child);
            } else {
                // The text is kept although the markup is unexpected, so a failure shows what was
                // taken for markup with the words around it intact.
                reading_.markup.push_back(type + ": " + literal(child));
                out += literal(child) + inlines(child);
            }
        }
        return out;
    }

    Reading reading_;
};

}  // namespace

// A reader shows the note's text as it stands, links each address as a whole, and turns nothing of the
// note into markup of its own: no HTML, no emphasis, no list.
TEST(MarkdownBundle, AGitHubReaderShowsWhatTheNoteSays) {
    struct Case {
        const char* name;
        Blocks blocks;
        // Addresses the reader must find, in order; an address that must stay plain text is left
        // out.
        std::vector<std::string> links;
        WeChatLinkStyle linkStyle = WeChatLinkStyle::inlined;
    };
    // The expected links spell out the rule: "MailTo:" counts whatever its case, while
    // "javascript:", "file:" and an address without a scheme such as "example.com/<x> y" give no
    // link, nor does a footnote address holding a line feed. The "&amp;r" inside an address must
    // come back unchanged, although a Markdown parser decodes entities there.
    const Case cases[] = {
        {"html",
         {paragraph("<script>alert(1)</script>"), paragraph("<img src=x onerror=alert(1)>"),
          paragraph("<!-- c --> <div>x</div> a<b>c"), heading(1, "<h1>T</h1>"), QuoteBlock{{paragraph("<b>q</b>")}},
          TableBlock{{{{text("<i>x</i>")}, {text("a|b")}}, {{text("多行\n<br>")}, {text("*c*")}}}},
          CodeBlock{"<script>\n```\n  x"}},
         {}},
        {"markdown syntax",
         {paragraph("*x* _y_ **z** ~~s~~ `c` \\ [a](b) ![i](j) <https://a.example> [ref]: /u"),
          paragraph("1986. was a year"), paragraph("- a\n+ b\n# c\n> d\n---\n1) e\n```\n~~~\n    four"),
          paragraph("a\n==="), paragraph("| a | b |\n| --- | --- |"), paragraph("&amp; &copy; &#35; AT&T"),
          paragraph("ends in blanks  "), heading(2, "C# ##"), heading(3, "  lead"),
          ListBlock{ListKind::numbered, {item("2024. year")}}, ChecklistBlock{{check(false, "[x] done", 0)}}},
         {}},
        {"plain addresses stay text",
         {paragraph("see https://example.com/a_b）next, www.example.com/x_y and ftp://f.example/~z")},
         {}},
        {"links end where their address ends",
         {ParagraphBlock{{text("见"), LinkInline{"文档", "https://example.com/a_(b)?q=1&amp;r"}, text("）后文 www")}},
          heading(2, "标题"), HeadingBlock{2, {LinkInline{"H", "https://h.example/*x*"}}},
          ListBlock{ListKind::bullet, {ListItem{{LinkInline{"列表", "example.com/<x> y"}}}}},
          TableBlock{{{{LinkInline{"表", "https://t.example/a|b"}}}}}},
         {"https://example.com/a_(b)?q=1&amp;r", "https://h.example/*x*", "https://t.example/a|b"}},
        {"addresses that are their link's own text",
         {ParagraphBlock{{text("见"), LinkInline{"https://a.example/x_y", "https://a.example/x_y"}, text("，"),
                          LinkInline{"www.b.example", "https://b.example/"}}}},
         {"https://a.example/x_y", "https://b.example/"}},
        {"only web and mail addresses become links",
         {ParagraphBlock{{LinkInline{"a", "javascript:alert(3)"}, LinkInline{"b", "JaVaScRiPt:alert(1)"},
                          LinkInline{"c", "data:text/html,<script>alert(1)</script>"},
                          LinkInline{"d", "vbscript:msgbox(1)"}, LinkInline{"e", "file:///etc/passwd"},
                          LinkInline{"f", "https://example.com/ok"}, LinkInline{"g", "MailTo:a@b.example"}}},
          TableBlock{{{{LinkInline{"h", "javascript:alert(4)"}}}}}},
         {"https://example.com/ok", "MailTo:a@b.example"}},
        {"footnotes link web addresses only",
         {ParagraphBlock{{LinkInline{"x", "javascript:alert(3)"}, LinkInline{"y", "https://y.example/"}}}},
         {"https://y.example/"},
         WeChatLinkStyle::footnote},
        {"footnotes with line feeds",
         {ParagraphBlock{{LinkInline{"第一\n行", "https://a.example/x"}, LinkInline{"b", "https://b.example/\nc"}}}},
         {"https://a.example/x"},
         WeChatLinkStyle::footnote},
    };
    for (const auto& c : cases) {
        PublishOptions options;
        options.linkStyle = c.linkStyle;
        auto doc = PublishDoc::make(note("标题", c.blocks), options);
        ScratchFolder folder("markdown-reader");
        auto markdown = MarkdownBundle::write(doc, folder.path()).text;
        // The opening "---" has no line feed before it, so the first match is the closing line;
        // adding 5 skips the match itself. Left in, the header would be parsed as a divider and a
        // heading.
        auto reading = GitHubReader().read(markdown.substr(markdown.find("\n---\n") + 5));
        // plainBody is the yardstick, so the cases need no expected text of their own.
        EXPECT_EQ(reading.text, doc.plainBody()) << c.name << "\n" << markdown;
        EXPECT_EQ(reading.links, c.links) << c.name << "\n" << markdown;
        EXPECT_EQ(reading.markup, std::vector<std::string>{}) << c.name << "\n" << markdown;
    }
}

TEST(MarkdownBundle, WritesBlocksAsMarkdown) {
    PublishBlock table = publishBlock(Kind::table, "", "");
    // The first row sets the number of columns: three "---" cells are expected although the second
    // row has four cells, which are all written.
    table.cellText = {{"a|b", "c", "多行\n单元格"}, {"1", "2", "3", "4"}};
    PublishBlock emptyTable = publishBlock(Kind::table, "", "");
    // One row without cells, which still gives a table of one empty column; noRows below has no
    // row at all and gives nothing.
    emptyTable.cellText = {{}};
    struct Case {
        const char* name;
        PublishBlock block;
        std::string markdown;
    };
    const Case cases[] = {
        {"heading level 0", publishBlock(Kind::heading, "H", "H", 0), "# H\n"},
        {"heading level 3", publishBlock(Kind::heading, "H", "H", 3), "### H\n"},
        {"paragraph", publishBlock(Kind::paragraph, "a *b*", ""), "a \\*b\\*\n"},
        // Every line of a quote is marked, so no line falls out of it.
        {"quote", publishBlock(Kind::quote, "一\n\n二", ""), "> 一\\\n> \\\n> 二\n"},
        {"code", publishBlock(Kind::code, "x\ny", ""), "```\nx\ny\n```\n"},
        // The fence is longer than any run of backquotes inside.
        {"code holding a fence", publishBlock(Kind::code, "```\n``````", ""), "```````\n```\n``````\n```````\n"},
        {"divider", publishBlock(Kind::divider, "", ""), "---\n"},
        {"table", table, "| a\\|b | c | 多行<br>单元格 |\n| --- | --- | --- |\n| 1 | 2 | 3 | 4 |\n"},
        {"table without cells", emptyTable, "|  |\n| --- |\n"},
        {"image without file", imageBlock(std::nullopt, std::nullopt), "![](assets/图片)\n"},
        {"web image", imageBlock(webImage, "cat.jpg"), "![](" + webImage + ")\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(body({c.block}), c.markdown) << c.name;
    // Blocks end in one line feed and are set apart by one blank line, with none after the last.
    EXPECT_EQ(body({publishBlock(Kind::paragraph, "a", ""), publishBlock(Kind::paragraph, "b", "")}), "a\n\nb\n");
    PublishBlock noRows = publishBlock(Kind::table, "", "");
    EXPECT_EQ(body({noRows}), "");
}

TEST(MarkdownBundle, FrontMatterQuotesAndTheFileIsNamedAfterTheTitle) {
    ScratchFolder folder("markdown");
    auto doc = document({}, "a/b \"引\" \\ c");
    doc.tags = {"读书", "x\"y"};
    auto output = MarkdownBundle::write(doc, folder.path());
    // The slash becomes "-", since it would otherwise name a folder; the quotes and the backslash
    // stay in the file name and are escaped only in the front matter.
    auto file = folder.path() / "a-b \"引\" \\ c.md";
    EXPECT_EQ(output.files, (std::vector<fs::path>{file}));
    // With no blocks the text ends at the closing "---", without the blank line that otherwise
    // follows.
    EXPECT_EQ(output.text,
              "---\ntitle: \"a/b \\\"引\\\" \\\\ c\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\n"
              "tags: [\"读书\", \"x\\\"y\"]\nsource: \"notes://showNote?identifier=U\"\n---\n");
    EXPECT_EQ(readBack(file), output.text);
    EXPECT_TRUE(output.notices.empty());
    EXPECT_EQ(output.titles, (std::vector<std::string>{doc.title}));
    EXPECT_EQ(output.tags, doc.tags);
    // For this document without pictures, a folder that does not exist ends in an exception, not
    // in an output whose file was never written.
    EXPECT_THROW(MarkdownBundle::write(doc, folder.path() / "missing"), std::system_error);
}

TEST(MarkdownBundle, CopiesEachPictureOnceUnderANameOfItsOwn) {
    ScratchFolder folder("markdown");
    writeFile(folder.path() / "a" / "shot.png", "first");
    writeFile(folder.path() / "b" / "shot.png", "second");
    writeFile(folder.path() / "c" / "my shot (1).png", "third");
    // A leftover from an earlier export does not count as a taken name: it is overwritten with
    // "first" instead of pushing the new picture to "shot-2.png".
    writeFile(folder.path() / "out" / "assets" / "shot.png", "from an earlier run");
    auto a = (folder.path() / "a" / "shot.png").string();
    auto b = (folder.path() / "b" / "shot.png").string();
    auto c = (folder.path() / "c" / "my shot (1).png").string();
    // Eight pictures with one situation each: a new file, another file of the same name, the first
    // file again, a name with blanks and brackets, a data address, a broken data address, a
    // missing file and a relative path.
    auto doc = document({imageBlock(a, "shot.png"), imageBlock(b, "shot.png"), imageBlock(a, "shot.png"),
                         imageBlock(c, "my shot (1).png"), imageBlock(dataURI, "图片"), imageBlock(dataURI + "x", "坏"),
                         imageBlock((folder.path() / "gone.png").string(), "gone.png"), imageBlock("relative.png", "r")});
    auto out = folder.path() / "out";
    auto output = MarkdownBundle::write(doc, out);
    auto assets = out / "assets";
    // The note comes first, then the copies in order of first use. Eight blocks give four copies:
    // one repeats a source and three have none.
    EXPECT_EQ(output.files, (std::vector<fs::path>{out / "标题.md", assets / "shot.png", assets / "shot-2.png",
                                                   assets / "my shot (1).png", assets / "图片.png"}));
    EXPECT_EQ(readBack(assets / "shot.png"), "first");
    EXPECT_EQ(readBack(assets / "shot-2.png"), "second");
    EXPECT_EQ(readBack(assets / "图片.png"), "PNGDATA");
    // The repeated source points to its first copy. An address with blanks stands in angle
    // brackets, as Markdown would end it at the first blank.
    EXPECT_EQ(output.text.substr(frontMatter.size() + 1),
              "![](assets/shot.png)\n\n![](assets/shot-2.png)\n\n![](assets/shot.png)\n\n"
              "![](<assets/my shot (1).png>)\n\n![](assets/图片.png)\n\n![](assets/坏)\n\n![](assets/gone.png)\n\n"
              "![](assets/r)\n");
    // Pictures without a source do not stop the export: each keeps its reference in the text and
    // adds a notice, in block order.
    EXPECT_EQ(output.notices, (std::vector<std::string>{"图片 坏 没有原文件。", "图片 gone.png 没有原文件。",
                                                        "图片 r 没有原文件。"}));
}

// A data address names no file, and the picture's name may be none either ("/" is the last part of a
// path "/"): the copy then takes the stand-in name, inside "assets" like every other.
TEST(MarkdownBundle, APictureNamedByNoFileNameIsCopiedIntoAssets) {
    ScratchFolder folder("markdown");
    auto out = folder.path() / "out";
    auto output = MarkdownBundle::write(document({imageBlock(dataURI, "/")}), out);
    // Joining a path with "/" would replace the whole path by the root, so the name must be
    // exchanged before the copy's path is built.
    EXPECT_EQ(output.files, (std::vector<fs::path>{out / "标题.md", out / "assets" / "图片.png"}));
    EXPECT_EQ(readBack(out / "assets" / "图片.png"), "PNGDATA");
    EXPECT_EQ(output.text.substr(frontMatter.size() + 1), "![](assets/图片.png)\n");
}

TEST(MarkdownBundle, WritesEveryKindOfNote) {
    ScratchFolder folder("markdown");
    auto doc = PublishDoc::make(everyKindNote(folder.path()), {});
    auto output = MarkdownBundle::write(doc, folder.path() / "out");
    // List items are written as paragraphs with their marks as text. "1\\." is escaped so that no
    // Markdown list starts there, while the nested "1." needs no escape after an ideographic
    // space, which Markdown does not count as indentation.
    EXPECT_EQ(output.text,
              "---\ntitle: \"读书笔记\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\n"
              "tags: [\"读书\", \"笔记\"]\nsource: \"notes://showNote?identifier=6F1A2B3C-0000-4000-8000-000000000001\"\n"
              "---\n\n"
              "# 读书笔记\n\n"
              "开头 粗体 和 链接（[https://example.com/a?b=1&c=2](https://example.com/a?b=1&c=2)）\n\n"
              "1\\. 一\n\n\u30001. 一之一\n\n2\\. 二\n\n\u2022 点\n\n\u2611 完成\n\n\u3000\u2610 未完成\n\n"
              "````\nif a < b && c > d {\n    ```\n}\n````\n\n"
              "> 引文标题\n\n> 第一行\\\n> 第二行\n\n"
              "| 名 | 值 |\n| --- | --- |\n| a\\|b | 2 |\n\n"
              "![](assets/shot.png)\n\n![](assets/图片.png)\n\n![](" + webImage + ")\n\n"
              "附件：报告.pdf\n\n---\n\n## 结尾\n\n最后一段。\n");
    EXPECT_EQ(output.files, (std::vector<fs::path>{folder.path() / "out" / "读书笔记.md",
                                                   folder.path() / "out" / "assets" / "shot.png",
                                                   folder.path() / "out" / "assets" / "图片.png"}));
    EXPECT_TRUE(output.notices.empty());
    // The output's body is the plain text without Markdown marks, unlike its text.
    EXPECT_EQ(output.body, doc.plainBody());
}
