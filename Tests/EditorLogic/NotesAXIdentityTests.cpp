/*
 * Turns stored blocks into the text, tables and attachment count that identify a note on screen,
 * then matches such a reading against candidates. The two halves have to agree: a difference in
 * how blocks are flattened would make a stored note miss its own screen text. Matching returns
 * UUIDs in upper case and in sorted order, and may return none or several.
 */
#include "EditorLogic/NotesAXIdentity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velloran;

namespace {

using Tables = std::vector<IdentityTable>;

Inlines textOf(std::string text) { return {TextInline{std::move(text), Style::plain}}; }

// The attachment follows the text, so "two" is expected to read as "two" plus one U+FFFC.
Inlines withAttachment(std::string before) {
    return {TextInline{std::move(before), Style::plain}, AttachmentInline{SharedValue<Attachment>(Attachment{"A1", "public.jpeg", {}, {}})}};
}

// The defaults describe a note without tables or attachments.
NotesAXIdentityCandidate candidateOf(std::string uuid, std::string title, std::string body, Tables tables = {},
                                     int64_t attachments = 0) {
    return {std::move(uuid), std::move(title), std::move(body), std::move(tables), attachments};
}

}  // namespace

TEST(NotesAXIdentity, AStoredNoteReadsAsNotesShowsIt) {
    // The attachment sits in a nested item, so the text and the count are right only if child
    // items are visited as well.
    ListItem parent{textOf("one"), {ListItem{withAttachment("two"), {}, {}}}, {}};
    Blocks blocks{
        HeadingBlock{1, textOf("Plan")},
        ParagraphBlock{{TextInline{"see ", Style::plain}, TagInline{"work"}, LinkInline{" here", "https://example.com"}}},
        ParagraphBlock{{}},
        ListBlock{ListKind::bullet, {parent}},
        ChecklistBlock{{CheckItem{true, textOf("done"), 0}, CheckItem{false, textOf("todo"), 0}}},
        QuoteBlock{{ParagraphBlock{textOf("quoted")}, TableBlock{{{textOf("q1"), withAttachment("q2")}}}}},
        TableBlock{{}},
        DividerBlock{},
        CodeBlock{"let x"},
    };
    // The empty paragraph leaves no line behind. The three lines with a lone U+FFFC are the quoted
    // table, the empty table and the divider, in that order.
    EXPECT_EQ(NotesAXIdentity::accessibilityText(blocks),
              "Plan\nsee #work here\none\ntwo\uFFFC\n\u2611 done\n\u2610 todo\nquoted\n\uFFFC\n\uFFFC\n\uFFFC\nlet x");
    // A table inside a quote is collected too, and an empty one keeps its place, so the number of
    // tables still agrees with the text.
    EXPECT_EQ(NotesAXIdentity::tables(blocks), (Tables{{{"q1", "q2\uFFFC"}}, {}}));
    // The list item's, the quoted table cell's and the divider; tables themselves do not count.
    EXPECT_EQ(NotesAXIdentity::embeddedAttachmentCount(blocks), 3);
    // A blank first line gives nullopt; the search does not go on to the next line.
    EXPECT_EQ(NotesAXIdentity::firstLine("\r\nPlan"), std::nullopt);
    EXPECT_EQ(NotesAXIdentity::firstLine("Plan\r\nabc"), "Plan");
}

TEST(NotesAXIdentity, MatchesTheScreenAgainstCandidates) {
    const IdentityTable prices{{"milk", "2"}, {"tea", "5"}};
    struct Case {
        const char* name;
        std::optional<std::string> windowTitle;
        std::string text;
        // Tables{} is a reading of zero tables and must not match a candidate that has one. The
        // cases with nullopt use only candidates without tables.
        std::optional<std::vector<IdentityTable>> tables;
        std::optional<int64_t> attachments;
        std::vector<NotesAXIdentityCandidate> candidates;
        std::vector<std::string> matches;
    };
    // The second case reads "abc\ndef" under the window title "Plan" and still matches a body that
    // begins with the title line. Trailing line breaks and CRLF make no difference to a match. A
    // cell or an attachment count that differs rules a candidate out even when the text is
    // identical, but a stored table without rows is compared by number only.
    std::vector<Case> cases{
        {"title and body, line breaks of any kind", std::nullopt, "Plan\r\nabc\n\n", std::nullopt, std::nullopt,
         {candidateOf("a-1", "Plan", "Plan\nabc"), candidateOf("b-2", "Plan", "Plan\nabd")}, {"A-1"}},
        {"a first line that is no title, under a window title that is", "Plan", "abc\ndef", std::nullopt, std::nullopt,
         {candidateOf("a-1", "Plan", "Plan\nabc\ndef")}, {"A-1"}},
        {"two candidates alike", std::nullopt, "Plan\nabc", std::nullopt, std::nullopt,
         {candidateOf("b-2", "Plan", "Plan\nabc"), candidateOf("a-1", "Plan", "Plan\nabc")}, {"A-1", "B-2"}},
        {"attachments and a table that agree", std::nullopt, "Plan\n\uFFFC\n\uFFFC\uFFFC", Tables{prices}, 2,
         {candidateOf("a-1", "Plan", "Plan\n\uFFFC\n\uFFFC\uFFFC", Tables{prices}, 2)}, {"A-1"}},
        {"a table cell that differs", std::nullopt, "Plan\n\uFFFC", Tables{IdentityTable{{"milk", "3"}, {"tea", "5"}}}, 0,
         {candidateOf("a-1", "Plan", "Plan\n\uFFFC", Tables{prices}, 0)}, {}},
        {"an attachment count that differs", std::nullopt, "Plan\n\uFFFC", Tables{prices}, 1,
         {candidateOf("a-1", "Plan", "Plan\n\uFFFC", Tables{prices}, 0)}, {}},
        {"another number of tables", std::nullopt, "Plan\n\uFFFC", Tables{}, 0,
         {candidateOf("a-1", "Plan", "Plan\n\uFFFC", Tables{prices}, 0)}, {}},
        {"a stored table whose rows are not known: only the count", std::nullopt, "Plan\n\uFFFC\uFFFC", Tables{prices}, 1,
         {candidateOf("a-1", "Plan", "Plan\n\uFFFC\uFFFC", Tables{IdentityTable{}}, 1)}, {"A-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotesAXIdentity::matchingUUIDs(c.windowTitle, c.text, c.tables, c.attachments, c.candidates), c.matches);
    }
}
