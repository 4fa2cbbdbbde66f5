// Where the session's Notes puts the body's characters, list markers, checkboxes and attachments: what
// the page draws, bounds queries answer and clicks hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotesSim/Editor/EditorLayout.h"
#include "Platform/Unicode.h"
#include "RunShorthand.h"

using namespace velloran;

namespace {

using Kind = EditorLayout::Decoration::Kind;

// The text area spans x from 400 to 1040 and y from 120 to 720; the frames expected below are in
// these same coordinates.
constexpr SessionRect area{400, 120, 640, 600};

// Lays out one note in the shared area. The text is given in UTF-16 because run lengths and
// offsets count its units, and is converted for ParsedNote.
EditorLayout layoutOf(const std::u16string& text, std::vector<ParsedRun> runs, const AttachmentLooks& looks = {}) {
    return EditorLayout(EditorBuffer(ParsedNote{Unicode::fromUTF16(text), std::move(runs)}), area, looks);
}

// Keeps the order in which the layout lists its decorations, so the tests also fix that order.
std::vector<Kind> kindsOf(const EditorLayout& layout) {
    std::vector<Kind> out;
    for (const auto& decoration : layout.decorations()) out.push_back(decoration.kind);
    return out;
}

// Takes the text of markers only; checkboxes and quote bars leave no entry.
std::vector<std::string> markersOf(const EditorLayout& layout) {
    std::vector<std::string> out;
    for (const auto& decoration : layout.decorations())
        if (decoration.kind == Kind::marker) out.push_back(decoration.text);
    return out;
}

SessionPoint centre(const SessionRect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

}  // namespace

TEST(EditorLayout, CharactersAreAsWideAsTheirFontDrawsThemOnLinesAsHighAsTheirStyle) {
    auto layout = layoutOf(u"标题\n周报 iiMM", {run(3, {.styleType = StoredStyle::title}), run(7)});
    // Chinese characters are an em wide, without gaps: 24 in the title, 13 in the body.
    EXPECT_EQ(layout.cell(0), (SessionRect{400, 120, 24, 33}));
    // The second character starts one em further on, 400 + 24.
    EXPECT_EQ(layout.cell(1), (SessionRect{424, 120, 24, 33}));
    // Unit 2 is the line feed, so the body starts at unit 3. Its line begins at 120 + 33 = 153,
    // under the title.
    EXPECT_EQ(layout.cell(3), (SessionRect{400, 153, 13, 18}));
    EXPECT_EQ(layout.cell(4).x, 413);
    // Latin letters are as wide as each one is.
    EXPECT_LT(layout.cell(6).width, layout.cell(8).width);
    EXPECT_EQ(layout.cell(6).width, layout.cell(7).width);
    // A range is given as start and length: two body characters make 2 * 13 = 26.
    EXPECT_EQ(layout.bounds({3_u16, 2_u16}), (SessionRect{400, 153, 26, 18}));
    // An empty range at the end of the text gives a box without width at the right edge of the
    // last character, where a caret would stand.
    EXPECT_EQ(layout.bounds({10_u16, 0_u16}), (SessionRect{layout.cell(9).x + layout.cell(9).width, 153, 0, 18}));
    // A click goes to the nearest character edge of the line at its height, the last line below the text.
    EXPECT_EQ(layout.caretOffset({420, 125}), 1_u16);
    // On the line from 153 to 171, x 404 is nearer to the edge at 400 than to the one at 413. Far
    // below and to the right, the next click lands at the end of the text, 10.
    EXPECT_EQ(layout.caretOffset({404, 160}), 3_u16);
    EXPECT_EQ(layout.caretOffset({1000, 500}), 10_u16);
}

TEST(EditorLayout, LinesBreakAfterSpacesOrBesideChineseCharactersAndKeepTheirParagraphsInset) {
    std::u16string words;
    for (int i = 0; i < 40; ++i) words += u"words ";
    std::u16string chinese(100, u'字');
    auto layout = layoutOf(words + u"\n" + chinese, {run(static_cast<int64_t>(words.size()) + 1, {.styleType = StoredStyle::bullet}),
                                                     run(static_cast<int64_t>(chinese.size()))});
    const auto& lines = layout.lines();
    // The 100 Chinese characters make three lines of 49, 49 and 2, so more than four lines mean
    // that the bulleted words wrapped too.
    ASSERT_GT(lines.size(), 4u);
    double inset = layout.cell(0).x;
    EXPECT_GT(inset, area.x);  // beside the bullet
    size_t chineseStart = words.size() + 1;
    for (const auto& line : lines) {
        auto start = static_cast<size_t>(line.start);
        // The first line of each paragraph does not come from wrapping, so the rules for breaks do
        // not apply to it.
        if (start == 0 || start == chineseStart) continue;
        if (start < chineseStart) {
            EXPECT_EQ(words[start - 1], u' ') << start;  // a word is never cut
            EXPECT_EQ(layout.cell(line.start).x, inset);
        } else {
            EXPECT_EQ(layout.cell(line.start).x, area.x);
            // 49 characters take 49 * 13 = 637 of the 640; a fiftieth would need 650.
            EXPECT_EQ((start - chineseStart) % 49, 0u) << start;  // as many as fit in 640
        }
    }
    for (size_t index = 0; index < words.size() + chinese.size(); ++index) {
        const auto& cell = layout.cell(static_cast<int64_t>(index));
        // Spaces among the words are exempt, as one at the end of a line may reach past the right
        // edge. The index is compared first because the Chinese offsets lie beyond the end of
        // words.
        if (words.size() <= index || words[index] != u' ') {
            EXPECT_LE(cell.x + cell.width, area.x + area.width) << index;
        }
    }
}

TEST(EditorLayout, EachParagraphKindIsSetInByWhatItDrawsBeforeItsText) {
    struct Case {
        const char* name;
        ParsedRun paragraph;
        std::vector<Kind> drawn;
        std::vector<std::string> markers;
    };
    // The plain body has to come first, since its left edge is the measure for the rows after it.
    // A checklist item lists no marker text, because its box is a decoration of another kind, and
    // a quoted bullet lists the bar before the bullet.
    const Case cases[] = {
        {"body", {}, {}, {}},
        {"bulleted", {.styleType = StoredStyle::bullet}, {Kind::marker}, {"\u2022"}},
        {"dashed", {.styleType = StoredStyle::dashed}, {Kind::marker}, {"\u2013"}},
        {"numbered", {.styleType = StoredStyle::numbered}, {Kind::marker}, {"1."}},
        {"checklist", {.styleType = StoredStyle::checklist, .checklistDone = 0}, {Kind::checkbox}, {}},
        {"quoted", {.blockQuote = 1}, {Kind::quoteBar}, {}},
        {"quoted bullet", {.styleType = StoredStyle::bullet, .blockQuote = 1}, {Kind::quoteBar, Kind::marker}, {"\u2022"}},
        {"monospaced", {.styleType = StoredStyle::monospaced}, {Kind::codeBackground}, {}},
    };
    double plainLeft = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = layoutOf(u"Milk", {run(4, c.paragraph)});
        EXPECT_EQ(kindsOf(layout), c.drawn);
        EXPECT_EQ(markersOf(layout), c.markers);
        double left = layout.cell(0).x;
        if (c.drawn.empty()) plainLeft = left;
        for (const auto& decoration : layout.decorations()) {
            // The code background lies behind the text and must cover it from the first character
            // to the end, where cell(4) is the position after the last of the four letters. The
            // other decorations have to end before the text begins.
            if (decoration.kind == Kind::codeBackground) {
                EXPECT_LE(decoration.frame.x, left);
                EXPECT_GE(decoration.frame.x + decoration.frame.width, layout.cell(4).x);
            } else {
                EXPECT_LE(decoration.frame.x + decoration.frame.width, left);  // beside the text, not under it
            }
        }
        if (!c.drawn.empty()) {
            EXPECT_GT(left, plainLeft);
        }
        // One indent level more sets the whole paragraph further in.
        ParsedRun indented = c.paragraph;
        // Only the indent differs from the paragraph laid out above, so a larger left edge can
        // come from nothing else.
        indented.indent = 1;
        EXPECT_GT(layoutOf(u"Milk", {run(4, indented)}).cell(0).x, left);
    }
    // A ticked box says so; the text stays as it is.
    auto ticked = layoutOf(u"Milk", {run(4, {.styleType = StoredStyle::checklist, .checklistDone = 1})});
    // at(0) also fails the test by throwing if the item has no decoration.
    EXPECT_TRUE(ticked.decorations().at(0).done);
}

TEST(EditorLayout, NumbersCountTheNumberedItemsOfOneIndentInARowAndMonospacedLinesMakeOneBlock) {
    ParsedRun numbered{.styleType = StoredStyle::numbered};
    ParsedRun code{.styleType = StoredStyle::monospaced};
    // Runs need not match paragraphs: the first run covers both a and b, and the last covers e and
    // f. The bullet on c interrupts the numbering, so d starts again at 1.
    auto layout = layoutOf(u"a\nb\nc\nd\ne\nf", {run(4, numbered), run(2, {.styleType = StoredStyle::bullet}), run(2, numbered),
                                                 run(3, code)});
    EXPECT_EQ(markersOf(layout), (std::vector<std::string>{"1.", "2.", "\u2022", "1."}));
    std::vector<SessionRect> blocks;
    for (const auto& decoration : layout.decorations())
        if (decoration.kind == Kind::codeBackground) blocks.push_back(decoration.frame);
    ASSERT_EQ(blocks.size(), 1u);
    // Unit 8 is the letter e, the first monospaced one. Two lines of 18 make a single block 36
    // high instead of two blocks.
    EXPECT_EQ(blocks[0].y, layout.cell(8).y);
    EXPECT_EQ(blocks[0].height, 2 * 18);
}

TEST(EditorLayout, AttachmentsTakeTheBoxesOfWhatTheyShow) {
    // The keys are the attachment identifiers that the runs below carry. UNREAD has no pixel size,
    // and the second row of TABLE is one cell short.
    AttachmentLooks looks{
        {"SMALL", {.kind = AttachmentLook::Kind::image, .pixelWidth = 100, .pixelHeight = 50}},
        {"WIDE", {.kind = AttachmentLook::Kind::image, .pixelWidth = 2000, .pixelHeight = 1000}},
        {"UNREAD", {.kind = AttachmentLook::Kind::image}},
        {"TABLE", {.kind = AttachmentLook::Kind::table, .cells = {{"任务", "负责人"}, {"索引"}}}},
        {"DIVIDER", {.kind = AttachmentLook::Kind::divider}},
        {"TAG", {.kind = AttachmentLook::Kind::inlineText, .text = "#周报"}},
    };
    auto attachment = [](const char* identifier) { return run(1, {.attachmentID = identifier}); };
    // Attachments sit at the even units 0 to 10, with a plain run for the line feed between each
    // two.
    auto layout = layoutOf(u"\uFFFC\n\uFFFC\n\uFFFC\n\uFFFC\n\uFFFC\n\uFFFC", {
        attachment("SMALL"), run(1), attachment("WIDE"), run(1), attachment("UNREAD"), run(1),
        attachment("TABLE"), run(1), attachment("DIVIDER"), run(1), attachment("TAG")}, looks);
    EXPECT_EQ(kindsOf(layout), (std::vector<Kind>{Kind::image, Kind::image, Kind::image, Kind::table, Kind::divider, Kind::inlineText}));
    const auto& shown = layout.decorations();
    EXPECT_EQ(shown[0].frame, (SessionRect{400, 120, 100, 50}));
    // 2000 by 1000 pixels shrink by 0.32 to 640 by 320. The box starts under the first picture,
    // 120 + 50 = 170, and ends at 490, where the next one begins.
    EXPECT_EQ(shown[1].frame, (SessionRect{400, 170, 640, 320}));  // scaled down to the line's width
    EXPECT_EQ(shown[2].frame.y, 490);
    EXPECT_GT(shown[2].frame.height, 0);  // a picture that cannot be read still takes room
    double tableTop = shown[2].frame.y + shown[2].frame.height;
    // Two rows of 26 make 52. Two columns share the 640, so the second starts at 400 + 320 = 720.
    EXPECT_EQ(shown[3].frame, (SessionRect{400, tableTop, 640, 52}));
    ASSERT_EQ(shown[3].cells.size(), 4u);
    EXPECT_EQ(shown[3].cells[1].frame, (SessionRect{720, tableTop, 320, 26}));
    EXPECT_EQ(shown[3].cells[1].text, "负责人");
    // The short row is filled up with an empty cell, which keeps the grid at four.
    EXPECT_EQ(shown[3].cells[3].text, "");
    EXPECT_EQ(shown[4].frame, (SessionRect{400, tableTop + 52, 640, 18}));
    EXPECT_EQ(shown[5].frame.width, layout.cell(10).width);
    EXPECT_GT(shown[5].frame.width, 2 * 13);  // "#" and two Chinese characters
    // Each attachment's unit is its box: bounds and clicks agree with what is drawn.
    EXPECT_EQ(layout.bounds({2_u16, 1_u16}), shown[1].frame);
    // The point is inside the wide picture, which spans 400 to 1040, and close to its right edge,
    // so the caret goes after unit 2.
    EXPECT_EQ(layout.caretOffset({1030, 300}), 3_u16);
}

TEST(EditorLayout, AClickHitsAChecklistItemsBoxOrElseACharacterEdge) {
    auto layout = layoutOf(u"Milk\nEggs", {run(5, {.styleType = StoredStyle::checklist, .checklistDone = 0}),
                                           run(4, {.styleType = StoredStyle::checklist, .checklistDone = 1})});
    ASSERT_EQ(kindsOf(layout), (std::vector<Kind>{Kind::checkbox, Kind::checkbox}));
    const auto& second = layout.decorations()[1];
    // The answer is the unit at which the item starts: "Milk" and its line feed take units 0 to 4,
    // so the second item starts at 5.
    EXPECT_EQ(layout.checkboxAt(centre(second.frame)), 5);
    EXPECT_EQ(layout.checkboxAt(centre(layout.decorations()[0].frame)), 0);
    // A click on the item's text is no click on its box and has to place the caret instead.
    EXPECT_EQ(layout.checkboxAt(centre(layout.cell(6))), std::nullopt);
    EXPECT_EQ(layout.caretOffset({layout.cell(6).x + 1, centre(layout.cell(6)).y}), 6_u16);
    // The empty line after the last item shows what typing there goes on with: a new item, unticked.
    auto going = EditorLayout(EditorBuffer(ParsedNote{"Milk\n", {run(5, {.styleType = StoredStyle::checklist, .checklistDone = 1})}}),
                              area, {}, ParsedRun{.styleType = StoredStyle::checklist, .checklistDone = 0});
    // The last argument of the layout stands for the run that typing would continue with. The
    // stored item is ticked, so an unticked second box can only come from that argument.
    ASSERT_EQ(going.decorations().size(), 2u);
    EXPECT_FALSE(going.decorations()[1].done);
    // Unit 5 is the end of the text, as the new item has no characters yet.
    EXPECT_EQ(going.decorations()[1].unit, 5);
}
