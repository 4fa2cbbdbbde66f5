/*
 * Checks how a list of blocks is reduced to plain text, tags and note link targets, how empty
 * tables are filled from HTML, and how an encoded body becomes blocks. The early tests build block
 * lists by hand and compare whole results. The last test encodes a note, decodes it again through
 * NoteContent::blocks and compares the result with fillingTables, so it relies on the filling
 * rules that the test before it pins down.
 */
#include <gtest/gtest.h>

#include <functional>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NotesSim/BodyEncoder.h"

using namespace velloran;

namespace {

Block table(std::vector<TableRow> rows = {}) { return TableBlock{std::move(rows)}; }
// The shown text holds no identifier, so a target found in the link can only come from its url.
Block link(std::string url) { return paragraph({LinkInline{"visible", std::move(url)}}); }
Block noteLink(std::string uuid) { return paragraph({NoteLinkInline{"visible", NoteRef{std::move(uuid)}}}); }
const Attachment picture{"p1", "public.png"};

}  // namespace

TEST(NoteContent, PlainText) {
    struct Case {
        Blocks blocks;
        std::string text;
    };
    // Blocks are joined by one newline, but an image, attachment or divider at the top level adds
    // no line: heading, divider, paragraph gives "Plan\nToday". Inside a quote an image does leave
    // an empty line, hence "p\n". An empty list item also keeps its line, and table cells are
    // split by tabs, so an empty last cell leaves a trailing tab.
    const Case cases[] = {
        {{}, ""},
        {{ImageBlock{picture}, AttachmentBlock{picture}, DividerBlock{}}, ""},
        {{HeadingBlock{1, {text("Plan")}}, DividerBlock{}, para("Today")}, "Plan\nToday"},
        {{ListBlock{ListKind::bullet, {{{text("a")}, {{{text("a1")}, {}}}}, {{}, {}}, {{text("b")}, {}}}}}, "a\na1\n\nb"},
        {{ChecklistBlock{{{true, {text("done")}, 0}, {false, {text("open")}, 3}}}, CodeBlock{" let x\n"}},
         "done\nopen\n let x\n"},
        {{table({{{text("1")}, {text("2")}}, {{text("3")}, {}}})}, "1\t2\n3\t"},
        {{paragraph({text("see "), TagInline{"work"}, LinkInline{"site", "https://x.org"},
                     AttachmentInline{picture}, NoteLinkInline{"n", NoteRef{"u"}}})},
         "see #worksiten"},
        {{QuoteBlock{{para("p"), ImageBlock{picture}}}}, "p\n"},
        {{QuoteBlock{{QuoteBlock{{para("p1"), para("p2")}}, para("p3")}}, QuoteBlock{{}}, para("after")},
         "p1\np2\np3\nafter"},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteContent::plainText(c.blocks), c.text) << c.text;
}

// Tags come out in the order of first sight, with an item's own text before its children. Case
// counts, so "work" and "Work" are two tags, while the two spellings of "café" are canonically
// equal and count as one. Text in a code block is not searched.
TEST(NoteContent, TagsInReadingOrderOnce) {
    Blocks blocks{
        paragraph({text("x "), TagInline{"work"}}),
        ListBlock{ListKind::bullet, {{{text("a")}, {{{TagInline{"inner"}}, {}}}}, {{TagInline{"work"}}, {}}}},
        CodeBlock{"#code"},
        QuoteBlock{{paragraph({TagInline{"Work"}, TagInline{"caf\u00e9"}})}},
        table({{{TagInline{"work"}}, {TagInline{"cafe\u0301"}}}}),
        ChecklistBlock{{{false, {TagInline{"todo"}}, 0}}},
    };
    // These strings compare byte by byte, so the line also fixes which spelling survives: the
    // composed one, which was met first.
    EXPECT_EQ(NoteContent::tags(blocks), (std::vector<std::string>{"work", "inner", "Work", "caf\u00e9", "todo"}));
}

// Targets are lower-cased before they enter the set, so "ABC-DEF" from a URL and "abc-def" from a
// note link become one entry. A link with nothing after "identifier=" adds none. For "x
// applenotes:note/Q1?y=1 " the text before the scheme and the trailing space go, but the query
// stays, which gives "q1?y=1".
TEST(NoteContent, NoteLinkTargets) {
    Blocks blocks{
        link("notes://showNote?identifier=ABC-DEF"),
        noteLink("abc-def"),
        link("notes://showNote?identifier="),
        link("https://example.org"),
        noteLink(""),
        QuoteBlock{{link("x applenotes:note/Q1?y=1 ")}},
        ListBlock{ListKind::bullet, {{{}, {{{NoteLinkInline{"t", NoteRef{"CHILD"}}}, {}}}}}},
        table({{{LinkInline{"c", "mobilenotes://showNote?identifier=CELL"}}}}),
        CodeBlock{"notes://showNote?identifier=CODE"},
        noteLink("N\u00c9"),
        link("notes://showNote?identifier=ne\u0301"),
    };
    EXPECT_EQ(NoteContent::noteLinkTargets(blocks),
              (std::set<std::string>{"abc-def", "q1?y=1", "child", "cell", "n\u00e9"}));
}

TEST(NoteContent, FillingTablesGivesTheNthEmptyTableTheNthHTMLTable) {
    const std::string html =
        "<table><tr><td>A</td></tr></table><div><table><tr><td>B</td></tr></table></div>";
    // The HTML holds two tables and the first call has three empty ones: the first takes A, the
    // second takes B although its source sits inside a div, and the third stays empty because the
    // HTML has run out.
    Block a = table({{{text("A")}}}), b = table({{{text("B")}}});
    Block filled = table({{{text("kept")}}}), emptyRow = table({{}});
    Block nested = QuoteBlock{{table()}};

    EXPECT_EQ(NoteContent::fillingTables({table(), para("x"), table(), table()}, html),
              (Blocks{a, para("x"), b, table()}));
    // Only an empty table at the top level uses up an HTML table. The filled one, the one with a
    // single cell-less row and the one inside a quote are passed over without counting, so the
    // last table still gets A.
    EXPECT_EQ(NoteContent::fillingTables({filled, emptyRow, nested, table()}, html), (Blocks{filled, emptyRow, nested, a}));
    EXPECT_EQ(NoteContent::fillingTables({table()}, "not html at all"), (Blocks{table()}));
}

TEST(NoteContent, BlocksOfAStoredBody) {
    // Run lengths must cover the text: 6 + 1 + 1 + 1 + 1 = 10. Each U+FFFC counts as 1 although it
    // takes three bytes in UTF-8, so lengths are not byte counts.
    ParsedNote note{"Title\n\uFFFC\n\uFFFC\n", {}};
    note.runs.push_back(ParsedRun{.length = 6, .styleType = 0});
    note.runs.push_back(ParsedRun{.length = 1, .attachmentID = "T1", .attachmentUTI = "com.apple.notes.table"});
    note.runs.push_back(ParsedRun{.length = 1});
    // This run carries no type of its own; the image block comes from the media entry with the
    // same identifier.
    note.runs.push_back(ParsedRun{.length = 1, .attachmentID = "P1"});
    note.runs.push_back(ParsedRun{.length = 1});
    AttachmentMap media{{"P1", Attachment{"P1", "public.png", "p.png", "/tmp/p.png"}}};
    std::vector<uint8_t> body = BodyEncoder::encode(note);

    Blocks stored{HeadingBlock{1, {text("Title")}}, table(), ImageBlock{media.at("P1")}};
    EXPECT_EQ(NoteContent::blocks(body, std::nullopt, media), stored);
    EXPECT_EQ(NoteContent::blocks(body, "", media), stored);
    const std::string html = "<div><b>Title</b></div><table><tr><td>cell</td></tr></table>";
    // The stored body decides the blocks and the HTML only supplies table rows, so the title stays
    // a heading here. Read from the HTML alone, as on the next line, it is just a bold paragraph.
    EXPECT_EQ(NoteContent::blocks(body, html, media), NoteContent::fillingTables(stored, html));
    EXPECT_EQ(NoteContent::blocks(html), (Blocks{paragraph({TextInline{"Title", Style{.bold = true}}}), table({{{text("cell")}}})}));

    ParsedNote tagged{"\uFFFC", {ParsedRun{.length = 1, .attachmentID = "H1",
                                           .attachmentUTI = "com.apple.notes.inlinetextattachment.hashtag"}}};
    // The tag's text comes from the entry under the run's identifier, and its leading "#" is
    // dropped.
    auto tags = NoteContent::tags(NoteContent::blocks(BodyEncoder::encode(tagged), std::nullopt, {}, {{"H1", {"", "#家庭", {}}}}));
    EXPECT_EQ(tags, std::vector<std::string>{"家庭"});

    std::vector<uint8_t> broken(body.begin(), body.begin() + static_cast<long>(body.size() / 2));
    auto errorOf = [](const std::function<void()>& call) -> std::optional<VelloranError> {
        try {
            call();
        } catch (const VelloranError& error) {
            return error;
        }
        return std::nullopt;
    };
    auto decoderError = errorOf([&] { ProtobufDecoder::note(broken); });
    // Without this check two calls that both threw nothing would give two empty optionals, and the
    // comparison below would pass for the wrong reason.
    ASSERT_TRUE(decoderError);
    EXPECT_EQ(errorOf([&] { NoteContent::blocks(broken, html, media); }), decoderError);
}
