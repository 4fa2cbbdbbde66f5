/*
 * Checks how Markdown text becomes the blocks and inlines of a note, what is reported as lost on
 * the way, and how the text is prepared before parsing. Most tests are tables of Markdown and
 * expected blocks that expectParsed compares by value through MarkdownParser::blocks.
 * MarkdownParser::convert gives the same blocks together with the notices about losses. Two
 * helpers work on the text alone and have to run before parsing: resolvingPictures makes picture
 * paths whole, and continuingList renumbers a list's start. Tests of local pictures first write
 * real files to a scratch folder, because a picture whose file is missing is read as a link.
 * FrontMatter::split and its notice are checked last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BlockPrinting.h"
#include "BlockShorthand.h"
#include "NoteKitCore/Document/FrontMatter.h"
#include "NoteKitCore/Document/ImagePlacement.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

struct MarkdownCase {
    std::string markdown;
    Blocks blocks;
};

// A mismatch does not stop the loop, so one run reports every failing case, each with its Markdown
// printed beside it.
void expectParsed(const std::vector<MarkdownCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(MarkdownParser::blocks(c.markdown), c.blocks) << c.markdown;
}

}  // namespace

// Blocks with nothing to show vanish: link definitions, HTML blocks, comments, an empty quote and
// a fence that is empty or holds a blank line. A bare "#" is the exception and stays as a heading
// without text.
TEST(MarkdownParser, BlockKinds) {
    // A fence loses its blank first and last lines but keeps the indentation of its first line of
    // code, and CRLF or lone CR line ends become LF. In the nested list the item b sits under a
    // without a kind of its own, so its "1." is not kept. A <u> that stands on its own line is an
    // HTML block to CommonMark, yet its text is still read as an underlined paragraph, in either
    // letter case and with attributes; the one that holds further HTML yields nothing.
    expectParsed({
        {"", {}},
        {"\n  \n\n[ref]: https://e.com\n\n<div>x</div>\n\n<!-- c -->\n", {}},
        {"# a\n\n###### f\n\n#\n", {HeadingBlock{1, {text("a")}}, HeadingBlock{6, {text("f")}}, HeadingBlock{1, {}}}},
        {"a\n===\n\nb\n---\n", {HeadingBlock{1, {text("a")}}, HeadingBlock{2, {text("b")}}}},
        {"```swift\nlet x\n```\n\n```\n```\n\n```\n\n```\n", {CodeBlock{"let x"}}},
        {"```\n\n    for x in y:\n\n\tprint(x)\n  \n```\n", {CodeBlock{"    for x in y:\n\n\tprint(x)"}}},
        {"```\r\nab\r\ncd\r\n```\r\n", {CodeBlock{"ab\ncd"}}},
        {"```\rab\rcd\r```\r", {CodeBlock{"ab\ncd"}}},
        {"    indented\n", {CodeBlock{"indented"}}},
        {"> a\n>\n> - b\n\n>\n", {QuoteBlock{{paragraph({text("a")}), ListBlock{ListKind::bullet, {item("b")}}}}}},
        {"***\n\n- - -\n", {DividerBlock{}, DividerBlock{}}},
        {"- a\n  1. b\n     - c\n", {ListBlock{ListKind::bullet, {item("a", {item("b", {item("c")})})}}}},
        {"<u>\nunder #tag\n</u>\n\n<U class=x>\nA\n</u>\n\n<u>\n<b>x</b>\n</u>\n",
         {paragraph({text("under ", underline), TagInline{"tag"}}), paragraph({text("A", underline)})}},
    });
}

// A code span that is the whole paragraph turns into a code block, while one inside a sentence
// loses its backticks and becomes plain text.
TEST(MarkdownParser, CodeSpansAndImagesStandingAlone) {
    // In `b*c` the asterisk stays literal, but `#t` in a code span is still read as a tag. A
    // picture that cannot be placed becomes a link named by its alt text, flattened so that "alt
    // *x*" gives "alt x", or by a fixed word when there is none. With no address at all, just the
    // alt text is left.
    expectParsed({
        {"  `x`  \n", {CodeBlock{"x"}}},
        {"` `\n", {}},
        {"a `b*c` d `#t`\n", {paragraph({text("a b*c d "), TagInline{"t"}})}},
        {"![x](data:image/png;base64,aGk=)\n",
         {ImageBlock{Attachment{"", "public.data", std::nullopt, "data:image/png;base64,aGk="}}}},
        {"![](https://e.com/a.png)\n", {paragraph({LinkInline{"图片", "https://e.com/a.png"}})}},
        {"![](/no/such/file.png)\n", {paragraph({LinkInline{"图片", "/no/such/file.png"}})}},
        {"![alt]()\n", {paragraph({text("alt")})}},
        {"see ![alt *x*](https://e.com/a.png) and ![](https://e.com/b.png)\n",
         {paragraph({text("see "), LinkInline{"alt x", "https://e.com/a.png"}, text(" and "),
                     LinkInline{"图片", "https://e.com/b.png"}})}},
    });
}

TEST(MarkdownParser, LocalImagesBecomeImageBlocks) {
    ScratchFolder scratch("markdown-parser");
    const fs::path& folder = scratch.path();
    // The temporary stream closes at the end of the statement, so the byte is on disk before the
    // parser looks for the file.
    std::ofstream(folder / "a b.JPG") << "x";
    auto path = (folder / "a b.JPG").string();
    // The name has a space, so the plain path needs angle brackets, while the file URL carries it
    // as %20 and has to be decoded to give the same path. The type comes out as public.jpeg
    // although the extension is in capitals.
    expectParsed({
        {"![](<" + path + ">)\n", {ImageBlock{Attachment{"", "public.jpeg", "a b.JPG", path}}}},
        {"![](file://" + (folder / "a%20b.JPG").string() + ")\n", {ImageBlock{Attachment{"", "public.jpeg", "a b.JPG", path}}}},
    });
    // Only pictures that could be placed count, so the local file is found inside a quote or a
    // sentence and the data URL counts too, while a web address and an ordinary link do not.
    EXPECT_TRUE(ImagePlacement::containsImages("> quoted\n>\n> ![](<" + path + ">)\n"));
    EXPECT_TRUE(ImagePlacement::containsImages("text ![](<" + path + ">) in a line\n"));
    EXPECT_FALSE(ImagePlacement::containsImages("![](https://e.com/a.png)\n"));
    EXPECT_TRUE(ImagePlacement::containsImages("![](data:image/png;base64,aGk=)\n"));
    EXPECT_FALSE(ImagePlacement::containsImages("no images [x](y)\n"));
}

// A picture that the note can hold stands on a line of its own, wherever it was written in a paragraph.
TEST(MarkdownParser, PicturesInARowOrInTextEachGetALine) {
    ScratchFolder scratch("markdown-pictures");
    std::ofstream(scratch.path() / "a.png") << "x";
    std::ofstream(scratch.path() / "b.png") << "x";
    auto a = (scratch.path() / "a.png").string(), b = (scratch.path() / "b.png").string();
    Block imageA = ImageBlock{Attachment{"", "public.png", "a.png", a}};
    Block imageB = ImageBlock{Attachment{"", "public.png", "b.png", b}};
    const std::string data = "data:image/png;base64,aGk=";
    // The type is public.data and the name is absent even though the URL itself says image/png.
    Block dataImage = ImageBlock{Attachment{"", "public.data", std::nullopt, data}};
    // Splitting a paragraph at a picture trims the spaces next to the cut: "text ![](a) more"
    // gives "text", the picture and "more". Styles carry on across the cut, so the words on both
    // sides of a picture inside <u> stay underlined. A web picture makes no cut and remains a link
    // within its paragraph.
    expectParsed({
        {"![](" + a + ")\n\n![](" + b + ")\n", {imageA, imageB}},
        {"![](" + a + ") ![](" + b + ")\n", {imageA, imageB}},
        {"![](" + a + ")![](" + data + ")\n", {imageA, dataImage}},
        {"![](" + a + ")\nthen text\n", {imageA, paragraph({text("then text")})}},
        {"text ![](" + a + ") more **text**\n",
         {paragraph({text("text")}), imageA, paragraph({text("more "), text("text", bold)})}},
        {"![](" + a + ") and ![](https://e.com/x.png)\n",
         {imageA, paragraph({text("and "), LinkInline{"图片", "https://e.com/x.png"}})}},
        {"<u>under ![](" + a + ") still</u> not\n",
         {paragraph({text("under", underline)}), imageA, paragraph({text("still", underline), text(" not")})}},
    });
}

TEST(MarkdownParser, ListsAndChecklists) {
    // One checkbox among a list's own items makes the whole list a checklist, where items without
    // a box count as unchecked and nesting is flattened to a depth: a, b, c, d get 0, 1, 2, 0. A
    // box found only in a nested list does not do this, and its item becomes a plain one. Further
    // paragraphs and code in an item join its text after a line break. A blank line splits a list
    // just where items with a box meet items without, so "- [x] a" and "- [ ] b" stay together.
    expectParsed({
        {"- a\n- [x] b\n- [ ] c\n", {ChecklistBlock{{check(false, "a", 0), check(true, "b", 0), check(false, "c", 0)}}}},
        {"1. a\n   - [x] b\n", {ListBlock{ListKind::numbered, {item("a", {item("b")})}}}},
        {"- [ ] a\n  - b\n    - [x] c\n- [x] d\n",
         {ChecklistBlock{{check(false, "a", 0), check(false, "b", 1), check(true, "c", 2), check(true, "d", 0)}}}},
        {"- a\n\n  b\n\n  ```\n  code\n  ```\n",
         {ListBlock{ListKind::bullet, {ListItem{{text("a"), text("\n"), text("b"), text("\n"), text("code")}, {}}}}}},
        {"- \n- x\n", {ListBlock{ListKind::bullet, {ListItem{}, item("x")}}}},
        // A blank line keeps apart what CommonMark joins into one loose list.
        {"- a\n- b\n\n- [ ] c\n  - [x] d\n",
         {ListBlock{ListKind::bullet, {item("a"), item("b")}}, ChecklistBlock{{check(false, "c", 0), check(true, "d", 1)}}}},
        {"- [ ] a\n\n- b\n\n- [x] c\n",
         {ChecklistBlock{{check(false, "a", 0)}}, ListBlock{ListKind::bullet, {item("b")}}, ChecklistBlock{{check(true, "c", 0)}}}},
        {"- [x] a\n\n- [ ] b\n", {ChecklistBlock{{check(true, "a", 0), check(false, "b", 0)}}}},
    });
}

// Notes numbers a list from 1: a list that starts elsewhere keeps the numbers as they were written, as
// text, where a numbered list of Notes would drop them.
TEST(MarkdownParser, AnOrderedListStartingAtAnotherNumberKeepsItsNumbersAsText) {
    // The marker is copied as written and never recounted: 3, 3, 10 stay so, and "007)" keeps its
    // zeros and its bracket. It is a text of its own before styled words, as in "13. " and then an
    // italic c. An item that is empty or opens with a heading leaves its number as a paragraph by
    // itself. A list that starts at 1 remains a numbered list.
    expectParsed({
        {"# t\n\n1986. was a good year.\n", {HeadingBlock{1, {text("t")}}, para("1986. was a good year.")}},
        {"3. a\n3. b\n10. c\n", {para("3. a"), para("3. b"), para("10. c")}},
        {"007) x\n\n0. y\n", {para("007) x"), para("0. y")}},
        {"a\r\n\r\n12. b\r\n13. *c*\r\n", {para("a"), para("12. b"), paragraph({text("13. "), text("c", italic)})}},
        {"3.\n4. # h\n", {para("3."), para("4."), HeadingBlock{1, {text("h")}}}},
        // What an item holds besides its first paragraph follows it as it would anywhere.
        {"5. a\n\n   more\n   - sub\n   7. deeper\n",
         {para("5. a"), para("more"), ListBlock{ListKind::bullet, {item("sub")}}, para("7. deeper")}},
        {"> 5. quoted\n", {QuoteBlock{{para("5. quoted")}}}},
        // Inside a list, and in a checklist, the number leads the item's text.
        {"- a\n\n  3. b\n  4. c\n", {ListBlock{ListKind::bullet, {item("a", {item("3. b"), item("4. c")})}}}},
        {"2. [ ] task\n3. [x] done\n", {ChecklistBlock{{check(false, "2. task", 0), check(true, "3. done", 0)}}}},
        {"1. a\n2. b\n", {ListBlock{ListKind::numbered, {item("a"), item("b")}}}},
    });
}

TEST(MarkdownParser, InlineStylesLinksAndUnderline) {
    Style all{.bold = true, .italic = true, .underline = true, .strike = true};
    // Nested styles add up on a single text. An unclosed <u> runs to the end of its paragraph and
    // no further, so "e" is plain. A soft line break turns into a space; <br>, two trailing spaces
    // and a backslash give a real one. A link without text shows its address, and one with neither
    // disappears, which is why two spaces meet in the links case. A "#" inside a word or alone
    // makes no tag, and quotes, dashes and dots are not replaced by typographic ones.
    expectParsed({
        {"<u>~~***a***~~</u> **b** *c* ~~d~~ plain\n",
         {paragraph({text("a", all), text(" "), text("b", bold), text(" "), text("c", {.italic = true}), text(" "),
                     text("d", {.strike = true}), text(" plain")})}},
        {"x <u>y</u> z\n", {paragraph({text("x "), text("y", underline), text(" z")})}},
        {"a <u>b **c**\nd\n\ne\n", {paragraph({text("a "), text("b ", underline), text("c", {.bold = true, .underline = true}),
                                               text(" d", underline)}),
                                    paragraph({text("e")})}},
        {"a<br>b<BR/>c  \nd\\\ne <span>f</span>\n", {paragraph({text("a\nb\nc\nd\ne f")})}},
        {"[**n**](notes://showNote?identifier=ABC) [](applenotes:note/x) [t]() [](<>) [](https://e.com)\n",
         {paragraph({NoteLinkInline{"n", NoteRef{"ABC"}}, text(" "), NoteLinkInline{"applenotes:note/x", NoteRef{"x"}},
                     text(" "), LinkInline{"t", ""}, text("  "), LinkInline{"https://e.com", "https://e.com"}})}},
        {"#tag and a#b and #\n", {paragraph({TagInline{"tag"}, text(" and a#b and #")})}},
        {"“quotes” -- ...\n", {paragraph({text("“quotes” -- ...")})}},
    });
}

TEST(MarkdownParser, Tables) {
    // The header is simply the first row. An escaped \| is a literal bar within a cell, and the
    // short row "| |" is filled up to the header's two cells.
    expectParsed({
        {"| a | **b** |\n| :-- | --: |\n", {TableBlock{{{{text("a")}, {text("b", bold)}}}}}},
        {"| a | b |\n| --- | --- |\n| 1 \\| 2 | <u>u</u> |\n| |\n",
         {TableBlock{{{{text("a")}, {text("b")}}, {{text("1 | 2")}, {text("u", underline)}}, {{}, {}}}}}},
    });
}

// Nesting far deeper than any note holds must not exhaust the stack: quotes and lists stop nesting
// at a fixed depth and keep the rest as text, and emphasis of any depth is read.
TEST(MarkdownParser, DeepNestingKeepsItsTextWithinABoundedDepth) {
    std::string quotes, quotedLists;
    for (int i = 0; i < 10000; ++i) quotes += "> ", quotedLists += "> - ";
    auto blocks = MarkdownParser::blocks(quotes + "deep\n");
    int depth = 0;
    // The pointer walks into blocks, which must outlive it. An empty quote on the way would make
    // at(0) throw and fail the test instead of reading past the end.
    const Block* innermost = &blocks.at(0);
    while (const auto* quote = innermost->as<QuoteBlock>()) ++depth, innermost = &quote->blocks.at(0);
    // Of the 10000 quote marks, 100 become nested blocks; the levels below add no block, and their
    // text lands in the innermost one.
    EXPECT_EQ(depth, 100);
    EXPECT_EQ(*innermost, paragraph({text("deep")}));

    // Quotes and lists take turns here, so just the survival of the text is checked, not the shape
    // of the blocks.
    EXPECT_TRUE(NoteContent::plainText(MarkdownParser::blocks(quotedLists + "deep\n")).ends_with("deep"));
    // An even run of asterisks pairs off completely into strong emphasis, 20000 into 10000 pairs,
    // and repeated bold is still just bold, with no italic left over.
    expectParsed({{std::string(20000, '*') + "x" + std::string(20000, '*'), {paragraph({text("x", bold)})}}});
}

// A write tells its caller what the note does not keep of its Markdown: each kind of loss once, in the
// order met; what a note keeps, or what Markdown shows nobody (a comment), says nothing.
TEST(MarkdownParser, SaysWhatTheNoteDoesNotKeep) {
    const std::string inlineCode = "行内代码按普通文字写入", htmlBlock = "HTML 块没有写入";
    // The notices describe the finished note, not the blocks: a level six heading is still
    // HeadingBlock{6} after parsing, yet is reported as written at level three. Repeats are
    // dropped by their whole wording, so two code spans give one notice, while two web pictures
    // give two because the address is part of the text. The start number does the same for the
    // lists from 3 and from 0.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"# a\n\n### c\n\n**b** *c* ~~d~~ <u>e</u> [f](https://e.com) #tag<br>g\n\n- [ ] h\n  - [x] i\n\n"
         "- j\n  - k\n\n> q\n\n---\n\n```\ncode\n```\n\n`alone`\n\n| a | b |\n| --- | --- |\n\n1. z\n\n"
         "![](data:image/png;base64,aGk=)\n\n<u>under</u>\n\n<!-- note -->\n",
         {}},
        {"a `b` and `c`\n", {inlineCode}},
        {"a `b`\n\n<div>x</div>\n\n`c`\n", {inlineCode, htmlBlock}},
        {"```swift\nlet x\n```\n", {"代码块的语言标记没有保留"}},
        {"#### four\n\n###### six\n", {"四到六级标题按三级标题写入"}},
        {"a <span>b</span>\n", {"HTML 标签没有保留，只写入了其中的文字"}},
        {"[**bold**](https://e.com)\n", {"链接文字的样式没有保留"}},
        {"![](https://e.com/a.png)\n\nsee ![x](https://e.com/b.png)\n",
         {"图片“https://e.com/a.png”没有放进笔记（是网址，只有本机的图片文件能放进笔记），按链接写入",
          "图片“https://e.com/b.png”没有放进笔记（是网址，只有本机的图片文件能放进笔记），按链接写入"}},
        {"![海边](data:image/png;base64,aGk=)\n\nsee ![x](data:image/png;base64,aGk=)\n", {"图片的说明文字没有保留"}},
        {"| a |\n| :-: |\n", {"表格的对齐方式没有保留"}},
        {"- a\n\n  ```\n  code\n  ```\n", {"列表项里的代码块、引用、标题和表格按普通文字写入"}},
        {"- a\n  1. b\n", {"嵌套列表按外层列表的样式写入"}},
        {"1. a\n   1. [x] b\n", {"列表里嵌套的待办事项按普通列表项写入"}},
        {"- [ ] a\n- b\n", {"待办清单里没有勾选框的项按未完成的待办事项写入"}},
        {std::string(300, '>') + " deep\n", {"嵌套太深的列表和引用按普通文字写入"}},
        // Its numbers stay as text: the reader hears why the list is one no more.
        {"3. z\n4. y\n\ntext\n\n0. w\n",
         {"编号从 3 开始的列表按带编号的文字写入，备忘录的编号列表都从 1 开始",
          "编号从 0 开始的列表按带编号的文字写入，备忘录的编号列表都从 1 开始"}},
    };
    for (const auto& [markdown, lossy] : cases) {
        auto converted = MarkdownParser::convert(markdown);
        EXPECT_EQ(converted.lossy, lossy) << markdown;
        // Asking for the losses must not change what is written, so both entry points have to
        // agree.
        EXPECT_EQ(converted.blocks, MarkdownParser::blocks(markdown)) << markdown;
    }
}

// Each picture the note does not hold is named, with why, wherever it stands.
TEST(MarkdownParser, NamesEachPictureItCannotHoldAndWhy) {
    ScratchFolder scratch("markdown-unplaced");
    std::ofstream(scratch.path() / "fine.png") << "x";
    // Opening and closing the stream without writing leaves a file of no bytes, which exists but
    // is refused as a picture.
    std::ofstream(scratch.path() / "empty.png").close();
    const std::string fine = (scratch.path() / "fine.png").string(), empty = (scratch.path() / "empty.png").string();
    // The same picture in a list and in a heading is reported once, since both notices read alike.
    // A picture without an address is kept as its alt text when it stands alone but dropped inside
    // a sentence, hence two different notices.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"![](panda.png)\n", {"图片“panda.png”没有放进笔记（是相对路径，不知道从哪个文件夹找），按链接写入"}},
        {"text ![](" + empty + ") text\n", {"图片“" + empty + "”没有放进笔记（文件是空的），按链接写入"}},
        {"- ![](" + fine + ")\n\n# ![](" + fine + ")\n",
         {"图片“" + fine + "”没有放进笔记（列表、标题、表格、链接和强调文字里放不了图片），按链接写入"}},
        {"![说明]()\n\na ![别的]() b\n", {"图片“说明”没有地址，按文字写入", "图片“别的”没有地址，没有写入"}},
    };
    for (const auto& [markdown, lossy] : cases) EXPECT_EQ(MarkdownParser::convert(markdown).lossy, lossy) << markdown;
}

// A text read from a file names its pictures from the file's folder; the application writes it from a
// folder of its own, so they are named by their whole paths first. Nothing else of the text changes.
TEST(MarkdownParser, PicturesNamedFromTheTextsFolderAreNamedByTheirWholePaths) {
    // The new path is put in angle brackets so that a space in it cannot end the address, and
    // "../up.png" seen from /notes folds to /up.png. Alt text and title are carried over. A
    // reference picture is rewritten in place while its definition stays as it was. Whole paths,
    // "~", URLs, fragments and anything in code are left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"![](panda.png)\n", "![](</notes/panda.png>)\n"},
        {"![熊猫](./panda.png \"标题\")\n", "![熊猫](</notes/panda.png> \"标题\")\n"},
        {"a ![](sub/p2.png) b ![](../up.png)\n", "a ![](</notes/sub/p2.png>) b ![](</up.png>)\n"},
        {"![[1] `a]`](<my pic.png>)\n", "![[1] `a]`](</notes/my pic.png>)\n"},
        {"- ![](a.png)\n\n> ![](b.png)\n", "- ![](</notes/a.png>)\n\n> ![](</notes/b.png>)\n"},
        {"![x][p]\n\n[p]: p.png\n", "![x](</notes/p.png>)\n\n[p]: p.png\n"},
        {"![](/abs.png) ![](~/h.png) ![](https://e.com/w.png) ![](data:image/png;base64,aGk=) ![](#top)\n",
         "![](/abs.png) ![](~/h.png) ![](https://e.com/w.png) ![](data:image/png;base64,aGk=) ![](#top)\n"},
        {"`![](code.png)`\n\n```\n![](fenced.png)\n```\n", "`![](code.png)`\n\n```\n![](fenced.png)\n```\n"},
    };
    for (const auto& [markdown, resolved] : cases)
        EXPECT_EQ(MarkdownParser::resolvingPictures(markdown, "/notes"), resolved) << markdown;

    ScratchFolder scratch("markdown-relative");
    // The folder has to be made first, because an ofstream does not create folders and would fail
    // silently.
    fs::create_directory(scratch.path() / "sub");
    std::ofstream(scratch.path() / "sub" / "p2.png") << "x";
    auto path = (scratch.path() / "sub" / "p2.png").string();
    EXPECT_EQ(MarkdownParser::blocks(MarkdownParser::resolvingPictures("![](sub/p2.png)\n", scratch.path())),
              (Blocks{ImageBlock{Attachment{"", "public.png", "p2.png", path}}}));
}

// Text written after a numbered list that begins with that list's next number goes on with it; Notes
// numbers a list it joins, so the text counts it from 1.
TEST(MarkdownParser, AListNumberedOnFromTheOneBeforeItGoesOnWithIt) {
    // Only the first number changes, with its indentation and bracket kept: CommonMark counts a
    // list from its first item, so the "6)" after "1)" may stay. The text is untouched if it
    // starts with another number, with a sentence, with a checklist item or with a list inside a
    // bullet.
    const std::pair<std::string, std::string> cases[] = {
        {"5. 出锅\n", "1. 出锅\n"},
        {"5) 出锅\n6) 装盘\n\n之后的话\n", "1) 出锅\n6) 装盘\n\n之后的话\n"},
        {"  5. 出锅\n", "  1. 出锅\n"},
        {"6. 装盘\n", "6. 装盘\n"},
        {"1. 从头\n", "1. 从头\n"},
        {"先说一句\n\n5. 出锅\n", "先说一句\n\n5. 出锅\n"},
        {"5. [ ] 出锅\n", "5. [ ] 出锅\n"},
        {"- 5. 出锅\n", "- 5. 出锅\n"},
    };
    for (const auto& [markdown, joined] : cases) EXPECT_EQ(MarkdownParser::continuingList(markdown, 5), joined) << markdown;
    // Without the new number the parser would give the paragraph "5. 出锅" instead of a list.
    EXPECT_EQ(MarkdownParser::blocks(MarkdownParser::continuingList("5. 出锅\n", 5)),
              (Blocks{ListBlock{ListKind::numbered, {item("出锅")}}}));
    EXPECT_EQ(MarkdownParser::continuingList("1. 出锅\n", 1), "1. 出锅\n");
}

// Markdown files as editors save them: a byte-order mark is no text, and a front matter holds the file's
// settings, of which only a one-line title names anything a note has.
TEST(FrontMatter, TheStartOfAFileIsReadAsEditorsWriteIt) {
    struct Case {
        std::string text;
        std::string body;
        bool found;
        // Empty when there is no title or when it runs over several lines; in the latter case
        // "title" is listed in otherKeys.
        std::optional<std::string> title;
        // Top-level keys in the order of the file; entries nested below a key are not listed.
        std::vector<std::string> otherKeys;
    };
    const std::string mark = "\xEF\xBB\xBF";
    // The body begins right after the closing line, so a blank line there is kept, as are its CRLF
    // line ends. The byte-order mark goes even when no front matter follows. "..." closes the
    // block as well as "---", and a title loses its quotes, escapes and trailing comment.
    const Case cases[] = {
        {mark + "# 标题\n\n内容。\n", "# 标题\n\n内容。\n", false, std::nullopt, {}},
        {"---\ntitle: 前言笔记\ntags: [a, b]\n---\n\n正文。\n", "\n正文。\n", true, "前言笔记", {"tags"}},
        // As the Markdown export writes it.
        {mark + "---\r\ntitle: \"说 \\\"好\\\" \\\\ 吧\"\r\ncreated: 2025-01-04T16:00:00Z\r\ntags: [\"代码\"]\r\n"
                "source: \"notes://showNote?identifier=U\"\r\n---\r\n\r\n# 说\r\n",
         "\r\n# 说\r\n", true, "说 \"好\" \\ 吧", {"created", "tags", "source"}},
        {"---\ntitle: 'it''s' # a comment\nlist:\n  - x\n  - y\n...\nbody", "body", true, "it's", {"list"}},
        {"---\ntitle: plain # comment\n---\n", "", true, "plain", {}},
        // A title of several lines is set aside with the rest.
        {"---\ntitle: |\n  two\n  lines\ndate: 2025\n---\nx", "x", true, std::nullopt, {"title", "date"}},
        // A rule followed by anything but a key, or never closed, is Markdown.
        {"---\n\ntitle: x\n---\n", "---\n\ntitle: x\n---\n", false, std::nullopt, {}},
        {"---\ntitle: x\n", "---\ntitle: x\n", false, std::nullopt, {}},
        {"---\n- a\n---\n", "---\n- a\n---\n", false, std::nullopt, {}},
        {"---", "---", false, std::nullopt, {}},
        {"text\n---\ntitle: x\n---\n", "text\n---\ntitle: x\n---\n", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto split = FrontMatter::split(c.text);
        EXPECT_EQ(split.body, c.body) << c.text;
        EXPECT_EQ(split.found, c.found) << c.text;
        EXPECT_EQ(split.title, c.title) << c.text;
        EXPECT_EQ(split.otherKeys, c.otherKeys) << c.text;
    }

    auto split = FrontMatter::split("---\ntitle: t\ncreated: 1\ntags: []\n---\n");
    // The flag says whether the title was used for the note. If not, the title joins the keys that
    // were lost, although otherKeys holds just created and tags.
    EXPECT_EQ(FrontMatter::notice(split, true), "文件开头的 YAML 前言没有写入正文：title 用作了笔记的标题，created、tags 没有保留");
    EXPECT_EQ(FrontMatter::notice(split, false), "文件开头的 YAML 前言没有写入正文：title、created、tags 没有保留");
    EXPECT_EQ(FrontMatter::notice(FrontMatter::split("---\ntitle: t\n---\n"), true),
              "文件开头的 YAML 前言没有写入正文：title 用作了笔记的标题");
}
