/*
 * Checks how a template is filled in when it is held as inline runs and blocks rather than as one
 * string. The first test drives the inline step alone and gathers the caret offsets it reports;
 * the others drive the expansion of whole blocks, which also counts the attachments replaced by a
 * placeholder text. The tests share one set of values, and expected results are spelled out run by
 * run, including the empty run that a dropped caret marker leaves.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "EditorLogic/NativePastePlan.h"
#include "EditorLogic/TemplateContent.h"
#include "Tests/NoteKitCore/BlockPrinting.h"
#include "Tests/NoteKitCore/BlockShorthand.h"

using namespace velloran;

namespace {

// The clipboard value itself looks like a placeholder. Filling {{clipboard}} must give the literal
// text {{date}}, which shows that an inserted value is not scanned a second time.
const TemplateValues values = {{"date", "2025-03-01"}, {"clipboard", "{{date}}"}};
const std::string templatePlaceholder(TemplateContent::attachmentPlaceholder);

Inline tag(std::string name) { return TagInline{std::move(name)}; }
Inline hyperlink(std::string text, std::string url) { return LinkInline{std::move(text), std::move(url)}; }
Inline noteLink(std::string text, std::string uuid) { return NoteLinkInline{std::move(text), NoteRef{uuid, {}, {}}}; }
SharedValue<Attachment> templateAttachment(std::string path) {
    return Attachment{"A", "public.png", {}, std::move(path)};
}
Inline attached(std::string path = "/missing.png") { return AttachmentInline{templateAttachment(std::move(path))}; }

std::string show(const Inlines& inlines) {
    std::ostringstream out;
    printInlines(inlines, out);
    return out.str();
}

}  // namespace

TEST(TemplateContentInlines, FillsPlaceholdersKeepingStylesAndReportsTheCaret) {
    struct Case {
        std::string name;
        Inlines input;
        bool keepCursor;
        bool omitAttachments;
        Inlines expected;
        std::vector<int64_t> cursors;
    };
    // Offsets count UTF-16 units of the filled text. In the tag case x is 1, the tag with its sign
    // 3 and a is 1, so the caret is at 5. In the link case ab is 2 and the filled date 10, giving
    // 12, while the link's address keeps its {{date}}. A value takes the style of the run that
    // holds its opening braces, so a bold {{da followed by a plain te}} yields a bold date.
    const std::vector<Case> cases = {
        {"a value", {text("日期：{{date}}")}, false, false, {text("日期："), text("2025-03-01")}, {}},
        {"no value and no placeholder",
         {text("{{author}} {{ date }} {date}")},
         false,
         false,
         {text("{{author}}"), text(" {{ date }} {date}")},
         {}},
        {"opening braces bold, closing plain",
         {text("x{{da", bold), text("te}} after")},
         false,
         false,
         {text("x", bold), text("2025-03-01", bold), text(" after")},
         {}},
        {"literal text keeps its runs",
         {text("a", italic), text("b", bold), text("{{date}}c", italic)},
         false,
         false,
         {text("a", italic), text("b", bold), text("2025-03-01", italic), text("c", italic)},
         {}},
        {"caret dropped", {text("a{{cursor}}b")}, false, false, {text("a"), text(""), text("b")}, {1}},
        {"caret kept", {text("a{{cursor}}b")}, true, false, {text("a"), text("{{cursor}}"), text("b")}, {1}},
        {"a tag counts with its sign",
         {text("x"), tag("项目"), text("a{{cursor}}")},
         false,
         false,
         {text("x"), tag("项目"), text("a"), text("")},
         {5}},
        {"an attachment counts as the placeholder",
         {attached(), text("{{cursor}}")},
         false,
         false,
         {attached(), text("")},
         {9}},
        {"an attachment omitted",
         {text("a", bold), attached(), text("b", bold)},
         false,
         true,
         {text("a", bold), text(templatePlaceholder), text("b", bold)},
         {}},
        {"link and note link texts",
         {text("ab"), hyperlink("{{date}}{{cursor}}", "https://x.test/{{date}}"), noteLink("{{date}}", "N1")},
         false,
         false,
         {text("ab"), hyperlink("2025-03-01", "https://x.test/{{date}}"), noteLink("2025-03-01", "N1")},
         {12}},
        {"a value holding a placeholder", {text("{{clipboard}}")}, false, false, {text("{{date}}")}, {}},
        {"an emoji takes two units", {text("😀{{cursor}}{{cursor}}")}, false, false,
         {text("😀"), text(""), text("")}, {2, 2}},
        {"nothing", {}, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop because the callback appends: offsets left from an earlier case
        // would spoil the comparison below. The callback runs for a marker that is kept as well as
        // for one that is dropped.
        std::vector<int64_t> cursors;
        auto out = TemplateContent::inlineVariables(c.input, values, c.keepCursor, c.omitAttachments,
                                                    [&](int64_t offset) { cursors.push_back(offset); });
        EXPECT_EQ(out, c.expected) << c.name << "\n  got " << show(out) << "\n  expected " << show(c.expected);
        EXPECT_EQ(cursors, c.cursors) << c.name;
    }
}

TEST(TemplateContentBlocks, ExpandsEveryBlockKindToAnyDepth) {
    // Nests three levels with the leaf innermost, so a walk that stopped at the first or second
    // level would leave a {{date}} unfilled.
    auto deepList = [](std::string leaf) {
        return ListBlock{ListKind::dashed, {item("1 {{date}}", {item("2 {{date}}", {item(std::move(leaf))})})}};
    };
    const Blocks input = {
        HeadingBlock{2, {text("{{date}}", bold)}},
        paragraph({text("a{{cursor}}b"), attached()}),
        deepList("3 {{date}}"),
        ChecklistBlock{{{true, {text("{{date}}")}, 2}}},
        CodeBlock{"x = \"{{date}}\" {{cursor}}"},
        QuoteBlock{{paragraph({text("q1 {{date}}")}), QuoteBlock{{paragraph({text("q2 {{date}}")})}}}},
        TableBlock{{{{text("{{cursor}}{{date}}")}, {attached()}}}},
        ImageBlock{templateAttachment("/missing.png")},
        AttachmentBlock{templateAttachment("/file.pdf")},
        DividerBlock{},
    };
    auto dated = [](std::string prefix, std::vector<ListItem> children) {
        return ListItem{{text(std::move(prefix)), text("2025-03-01")}, std::move(children)};
    };
    for (bool keepCursor : {false, true}) {
        // With the marker dropped, a{{cursor}}b becomes the runs a, empty and b, so one expected
        // table serves both settings.
        const std::string caret = keepCursor ? "{{cursor}}" : "";
        const Blocks expected = {
            HeadingBlock{2, {text("2025-03-01", bold)}},
            paragraph({text("a"), text(caret), text("b"), text(templatePlaceholder)}),
            ListBlock{ListKind::dashed, {dated("1 ", {dated("2 ", {dated("3 ", {})})})}},
            ChecklistBlock{{{true, {text("2025-03-01")}, 2}}},
            CodeBlock{"x = \"2025-03-01\" " + caret},
            QuoteBlock{{paragraph({text("q1 "), text("2025-03-01")}),
                        QuoteBlock{{paragraph({text("q2 "), text("2025-03-01")})}}}},
            TableBlock{{{{text(caret), text("2025-03-01")}, {text(templatePlaceholder)}}}},
            paragraph({text(templatePlaceholder)}),
            paragraph({text(templatePlaceholder)}),
            DividerBlock{},
        };
        auto expanded = TemplateContent::expand(input, values, keepCursor);
        // Ends the test on a size mismatch, since the loop indexes the result by the expected
        // count and would read past the end of a shorter one.
        ASSERT_EQ(expanded.blocks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expanded.blocks[i], expected[i]) << "block " << i << " keepCursor " << keepCursor;
        // Four are left out: one inside the paragraph, one in a table cell, the image block and
        // the file block. The last two become paragraphs of their own, so the number of blocks
        // does not change.
        EXPECT_EQ(expanded.omittedAttachments, 4) << "keepCursor " << keepCursor;
    }
    EXPECT_EQ(TemplateContent::expand({}, values, false), TemplateContent::ExpandedBlocks{});
}

// An image that a paste could carry still becomes the placeholder in a note written from Markdown, so
// the count of left-out content comes from the expansion, not from the paste plan.
TEST(TemplateContentBlocks, CountsImagesThatWouldLoadToo) {
    const Blocks input = {
        ImageBlock{templateAttachment("data:image/png;base64,iVBORw0KGgo=")},
        AttachmentBlock{templateAttachment("/file.pdf")},
    };
    auto expanded = TemplateContent::expand(input, values, false);
    EXPECT_EQ(expanded.omittedAttachments, 2);
    EXPECT_EQ(expanded.blocks,
              (Blocks{paragraph({text(templatePlaceholder)}), paragraph({text(templatePlaceholder)})}));
    // The same input counts 1 here: the image carries its data in its URL and can be pasted, so
    // just the file is left out.
    EXPECT_EQ(NativePastePlan::render(input, values, true).omittedAttachments, 1);
}
