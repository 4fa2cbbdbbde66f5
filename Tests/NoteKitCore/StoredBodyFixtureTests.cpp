/*
 * Decodes stored note bodies from fixture files in two stages and checks each. decodeFixture reads
 * a file, turns it into text and runs with ProtobufDecoder, and makes sure that the runs cover the
 * text. Each test then compares the text, and after it the blocks that BlockBuilder makes from the
 * same note, with values written out by hand. A failure in the text therefore points to decoding,
 * and one in the blocks alone to building.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "BlockPrinting.h"
#include "BlockShorthand.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "Platform/Unicode.h"

using namespace velloran;

// Bodies stored by the real Notes app, decoded end to end.
namespace {

// Its checks do not stop the test: after a failure the note is still returned, and the file name
// in the message tells which fixture was at fault.
ParsedNote decodeFixture(const std::string& name) {
    std::ifstream in(std::string(VELLORAN_FIXTURES) + "/note-bodies/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read.
    std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), {});
    ParsedNote note = ProtobufDecoder::note(blob);
    // The sum takes the type of the start value, so a plain 0 would add up in int.
    int64_t covered = std::accumulate(note.runs.begin(), note.runs.end(), int64_t{0},
                                      [](int64_t sum, const ParsedRun& run) { return sum + run.length; });
    // Run lengths count UTF-16 units, not bytes or characters: "Title" needs 5, while a single
    // rocket emoji needs 2. A gap or an overrun would shift the style of everything after it.
    EXPECT_EQ(covered, static_cast<int64_t>(Unicode::utf16Length(note.text))) << name;
    return note;
}

// In these fixtures the first line of a note comes out as a level 1 heading.
Block heading(std::string title) { return HeadingBlock{1, {text(std::move(title))}}; }

}  // namespace

TEST(StoredBodyFixtures, SimpleNote) {
    ParsedNote note = decodeFixture("simple-note.gz");
    EXPECT_EQ(note.text, "Title");
    EXPECT_EQ(BlockBuilder::blocks(note, {}), (Blocks{heading("Title")}));
}

TEST(StoredBodyFixtures, TextDecorations) {
    ParsedNote note = decodeFixture("text-decorations.gz");
    EXPECT_EQ(note.text,
              "Title\nBold body \nItalic body\nBold italic body \nUnderlined body\nStrikethrough body\n"
              "Underline strikethrough body");
    // Each line becomes a paragraph of its own. The line break is dropped, but a space before it
    // stays, as in "Bold body ". The four Style flags are bold, italic, underline and
    // strikethrough.
    Blocks expected = {
        heading("Title"),
        para({text("Bold body ", bold)}),
        para({text("Italic body", italic)}),
        para({text("Bold italic body ", Style{true, true, false, false})}),  // weight 3: both
        para({text("Underlined body", underline)}),
        para({text("Strikethrough body", strike)}),
        para({text("Underline strikethrough body", Style{false, false, true, true})}),
    };
    EXPECT_EQ(BlockBuilder::blocks(note, {}), expected);
}

TEST(StoredBodyFixtures, ListIndents) {
    ParsedNote note = decodeFixture("list-indents.gz");
    // Checklist items stay in one flat list and carry their depth as a number, here 0, 1, 2, 1.
    // The other kinds of list nest their items as children.
    EXPECT_EQ(note.text,
              "Indents in lists\n\nChecklist\nIndented checklist 1\nIndented checklist 2 checked\nIndented 1\n\n"
              "Dotted list\nDotted list second indent\nDotted list\n\nDashed list indent 2\nDashed list\n\n"
              "Numbered list\nNumbers list indent 2\n");
    // A blank line closes no list, so the indented dashed item nests under the last dotted one, as a
    // dashed list of its own.
    Blocks expected = {
        heading("Indents in lists"),
        ChecklistBlock{{CheckItem{false, {text("Checklist")}, 0}, CheckItem{false, {text("Indented checklist 1")}, 1},
                        CheckItem{false, {text("Indented checklist 2 checked")}, 2},
                        CheckItem{false, {text("Indented 1")}, 1}}},
        ListBlock{ListKind::bullet,
                  {item("Dotted list", {item("Dotted list second indent")}),
                   ListItem{{text("Dotted list")}, {item("Dashed list indent 2")}, ListKind::dashed}}},
        ListBlock{ListKind::dashed, {item("Dashed list")}},
        ListBlock{ListKind::numbered, {item("Numbered list", {item("Numbers list indent 2")})}},
    };
    // At the top level a change of kind does start a new list: the unindented dashed line stands
    // alone, although the indented one before it belongs to a dotted item.
    EXPECT_EQ(BlockBuilder::blocks(note, {}), expected);
}

TEST(StoredBodyFixtures, BlockQuotes) {
    ParsedNote note = decodeFixture("block-quotes.gz");
    EXPECT_EQ(note.text,
              "Block quotes\n\nThis is a block quote\n\n\nThis is monostyled\n\nThis is a monostyled block quote\n\n");
    // Blank lines between the parts leave no empty paragraphs behind.
    Blocks expected = {
        heading("Block quotes"),
        QuoteBlock{{para({text("This is a block quote")})}},
        CodeBlock{"This is monostyled"},
        QuoteBlock{{CodeBlock{"This is a monostyled block quote"}}},  // quoted code stays code, inside its quote
    };
    EXPECT_EQ(BlockBuilder::blocks(note, {}), expected);
}

TEST(StoredBodyFixtures, Links) {
    ParsedNote note = decodeFixture("url.gz");
    // The text holds only the visible words. The link targets come from the runs, so they show up
    // only in the blocks below.
    EXPECT_EQ(note.text,
              "Link test\n\n.. that Jim Nettles followed his older brother to San Diego State University and the "
              "Minnesota Twins, but preceded him in being diagnosed for prostate cancer");
    const std::string wiki = "https://en.m.wikipedia.org/wiki/";
    // One sentence becomes nine inline pieces, plain text and links in turn. The spaces around a
    // link belong to the plain pieces, so the link text has none at its ends.
    Blocks expected = {
        heading("Link test"),
        para({text(".. that "), LinkInline{"Jim Nettles", wiki + "Jim_Nettles"}, text(" followed "),
              LinkInline{"his older brother", wiki + "Graig_Nettles"}, text(" to "),
              LinkInline{"San Diego State University", wiki + "San_Diego_State_University"}, text(" and the "),
              LinkInline{"Minnesota Twins", wiki + "Minnesota_Twins"},
              text(", but preceded him in being diagnosed for prostate cancer")}),
    };
    EXPECT_EQ(BlockBuilder::blocks(note, {}), expected);
}

TEST(StoredBodyFixtures, EmojiSplitAcrossStyledRuns) {
    ParsedNote note = decodeFixture("emoji-formatting-1.gz");
    const std::string line =
        "\U0001F680" "1\U0001F680" "2\U0001F579\uFE0F" "3\U0001F4BB" "4\U0001F5A5\uFE0F"
        "5\U0001F9D1\u200D\U0001F4BB" "6\U0001F469\u200D\U0001F4BB" "7";
    const std::string chinese = "體驗看法覺得很大";
    // The same line occurs five times and differs only in its styling, which the text cannot show.
    // The blocks below tell the copies apart.
    EXPECT_EQ(note.text, "Emojis and formatting\n\n" + line + "\n\n" + line + "\n\n\n" + line + "\n\n" + line +
                             "\n\n\n\n" + line + "\n\n\n" + chinese + "\n\n" + chinese + "\n");
    Style italicUnderline{false, true, true, false};
    Style boldUnderline{true, false, true, false};
    // Text is split only where the style changes, and no emoji may be cut there: a variation
    // selector stays with its base and a joined emoji stays whole. In the third copy "3" is a
    // piece of its own, and the laptop after it starts the next one. The eight Chinese characters
    // split into 2, 2 and 4 in the same way. Code blocks hold bare text, with no styled pieces.
    Blocks expected = {
        heading("Emojis and formatting"),
        para({text(line)}),
        para({text("\U0001F680" "1\U0001F680" "2\U0001F579\uFE0F"),
              text("3\U0001F4BB" "4\U0001F5A5\uFE0F" "5\U0001F9D1\u200D\U0001F4BB" "6\U0001F469\u200D\U0001F4BB" "7",
                   bold)}),
        para({text("\U0001F680"), text("1\U0001F680" "2\U0001F579\uFE0F", italic), text("3", italicUnderline),
              text("\U0001F4BB" "4\U0001F5A5\uFE0F" "5\U0001F9D1\u200D\U0001F4BB" "6\U0001F469\u200D\U0001F4BB" "7",
                   underline)}),
        CodeBlock{line},
        para({text(line)}),
        para({text("體驗", boldUnderline), text("看法", underline), text("覺得很大", italicUnderline)}),
        CodeBlock{chinese},
    };
    EXPECT_EQ(BlockBuilder::blocks(note, {}), expected);
}
