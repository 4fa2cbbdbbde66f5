/*
 * Checks how BlockBuilder turns a parsed note, one text plus a sequence of runs, into headings,
 * lists, code, quotes, attachments and paragraphs. Run lengths count UTF-16 units while the text
 * is a UTF-8 string, so noteOf works them out from pieces and the tests of odd lengths set them by
 * hand. The first tests call the small helpers splitTags, noteRef, plain and codeText directly;
 * the others build whole notes and compare the resulting blocks with tables of expected ones.
 * BlockShorthand supplies the short constructors, and BlockPrinting makes a mismatch readable.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "BlockPrinting.h"
#include "BlockShorthand.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "Platform/Unicode.h"

using namespace velloran;

namespace {

// The name goes in without its "#", because that is how the builder stores it; plain() puts the
// sign back.
TagInline tag(std::string name) { return TagInline{std::move(name)}; }

}  // namespace

// A "#" opens a tag at the start of the text or after white space, and only if a name character
// follows: "a#b", "##double" and "#!bang" stay text. The name ends before the first character that
// cannot belong to it, such as "," or "。".
TEST(BlockBuilderTags, SplitsTagsAtWordStarts) {
    struct Case {
        std::string input;
        Inlines expected;
    };
    // Characters here are whole user-perceived ones. U+0600 joins with the space after it, so the
    // "#" in that row does not follow white space and opens no tag, while U+3000 is white space of
    // its own and does allow one. A skin tone mark stays with the "b" before it, and three Hangul
    // jamo make one letter.
    const std::vector<Case> cases = {
        {"", {}},
        {"plain words", {text("plain words", bold)}},
        {"#start of text", {tag("start"), text(" of text", bold)}},
        {"see #todo, then #done2", {text("see ", bold), tag("todo"), text(", then ", bold), tag("done2")}},
        {"a#b stays", {text("a#b stays", bold)}},
        {"#_under", {tag("_under")}},
        {"# heading-like", {text("# heading-like", bold)}},
        {"#", {text("#", bold)}},
        {"#!bang", {text("#!bang", bold)}},
        {"中文 #标签。后面", {text("中文 ", bold), tag("标签"), text("。后面", bold)}},
        {"tab\t#x\n#y", {text("tab\t", bold), tag("x"), text("\n", bold), tag("y")}},
        {"##double", {text("##double", bold)}},
        {"#1", {tag("1")}},
        // "#" with a keycap mark is one character, not a "#".
        {"#\uFE0F\u20E3 key", {text("#\uFE0F\u20E3 key", bold)}},
        // A combining mark stays part of the tag's last letter.
        {"#cafe\u0301!", {tag("cafe\u0301"), text("!", bold)}},
        // Characters of more than one code point on either side of the "#" and of the name.
        {"\u0600 #tag", {text("\u0600 #tag", bold)}},
        {"\u3000#ab\U0001F3FB!", {text("\u3000", bold), tag("ab\U0001F3FB"), text("!", bold)}},
        {"#\u1100\u1161\u11A8 z", {tag("\u1100\u1161\u11A8"), text(" z", bold)}},
    };
    // The style passed in goes to the text between the tags; a tag carries none, so the expected
    // tags are the same whatever the style.
    for (const auto& c : cases) EXPECT_EQ(BlockBuilder::splitTags(c.input, bold), c.expected) << c.input;
}

TEST(BlockBuilderNoteRefs, RecognisesTheThreeLinkForms) {
    struct Case {
        std::string link;
        std::optional<std::string> uuid;
    };
    // The identifier is everything from the form to the end of the string with white space trimmed
    // off, so "&x=1" remains part of it. If nothing is left after trimming, there is no reference.
    const std::vector<Case> cases = {
        {"notes://showNote?identifier=ABC-123", "ABC-123"},
        {"mobilenotes://showNote?identifier=ABC-123", "ABC-123"},
        {"see applenotes:note/abc-123 \n", "abc-123"},
        {"notes://showNote?identifier=AbC&x=1", "AbC&x=1"},
        {"notes://showNote?identifier=", std::nullopt},
        {"notes://showNote?identifier=  ", std::nullopt},
        // An empty first form falls through to the next one, which keeps everything after it.
        {"applenotes:note/X notes://showNote?identifier=", "X notes://showNote?identifier="},
        {"NOTES://showNote?identifier=ABC", std::nullopt},
        {"https://example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ref = BlockBuilder::noteRef(c.link);
        // Stops the test on a mismatch, because the comparison below reads c.uuid whenever ref has
        // a value.
        ASSERT_EQ(ref.has_value(), c.uuid.has_value()) << c.link;
        if (ref) {
            EXPECT_EQ(ref->uuid, *c.uuid);
            // A link supplies just the uuid; the other two ways to name a note stay unset.
            EXPECT_FALSE(ref->pk.has_value());
            EXPECT_FALSE(ref->scriptID.has_value());
        }
    }
}

// A link gives its visible text and not its address, a tag gets its "#" back, and an attachment
// adds nothing.
TEST(BlockBuilderPlain, JoinsTheTextOfEveryInlineKind) {
    Inlines inlines{text("a "),          LinkInline{"site", "https://x"}, NoteLinkInline{"note", NoteRef{"u"}},
                    text(" "),           tag("tag"),                      AttachmentInline{Attachment{"id", "public.png"}},
                    text("!", bold)};
    // Traced by part: "a " + "site" + "note" + " " + "#tag" + nothing for the attachment + "!".
    EXPECT_EQ(BlockBuilder::plain(inlines), "a sitenote #tag!");
    EXPECT_EQ(BlockBuilder::plain({}), "");
}

namespace {

// A stretch of text with the run that styles it. The run's length is left out in the tables, since
// noteOf overwrites it.
struct Piece {
    std::string text;
    ParsedRun run;
};

// A note whose runs cover the pieces exactly.
ParsedNote noteOf(std::vector<Piece> pieces) {
    ParsedNote note;
    for (Piece& piece : pieces) {
        // Counts UTF-16 units, not bytes: U+FFFC takes three bytes in UTF-8 but has length 1, and
        // an emoji outside the basic plane has length 2. With byte counts, every run after such a
        // character would start too late.
        piece.run.length = static_cast<int64_t>(Unicode::utf16Length(piece.text));
        note.text += piece.text;
        note.runs.push_back(std::move(piece.run));
    }
    return note;
}

// Passes no table of inline attachment texts; the test that needs one calls BlockBuilder::blocks
// itself.
Blocks build(const ParsedNote& note, const AttachmentMap& media = {}) { return BlockBuilder::blocks(note, media); }


}  // namespace

// The runs and the text need not agree: text past the last run is plain, and a run that reaches
// past the text is cut off there.
TEST(BlockBuilderBlocks, RunsAreLaidOverTheTextAndCutAtBreaks) {
    // Two runs this long overflow a plain sum of their lengths. The position has to saturate
    // instead, so the second run, styled as code, covers nothing and both lines stay paragraphs.
    const int64_t most = std::numeric_limits<int64_t>::max();
    struct Case {
        std::string name;
        ParsedNote note;
        Blocks expected;
    };
    // The second unnamed value of a run is its style type, 100 for a bullet and 4 for code. A run
    // of length 0 cuts "abcd" into two paragraphs, while one of length -5 is skipped without a
    // cut. In the surrogate case the first run takes "a" and half of the rocket, so each half
    // turns into one U+FFFD. Empty lines vanish, but a line of two spaces is still a paragraph.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"no runs", {"one\ntwo\r\nthree\u2028four\u2029five", {}},
         {para("one"), para("two"), para("three"), para("four"), para("five")}},
        {"blank lines and a final break", {"a\n\n\nb\n", {}}, {para("a"), para("b")}},
        {"runs longer than the text", {"ab\ncd", {ParsedRun{2}, ParsedRun{100, 100}, ParsedRun{4, 100}}},
         {para("ab"), Block(ListBlock{ListKind::bullet, {ListItem{{text("cd")}}}})}},
        {"runs shorter than the text", {"ab\ncd", {ParsedRun{.length = 1, .fontWeight = 1}}},
         {para(Inlines{text("a", bold), text("b")}), para("cd")}},
        {"an empty run ends the line", {"abcd", {ParsedRun{2}, ParsedRun{0}, ParsedRun{2}}}, {para("ab"), para("cd")}},
        {"a negative length counts as nothing", {"abcd", {ParsedRun{-5, 4}, ParsedRun{4}}}, {para("abcd")}},
        {"huge lengths saturate", {"ab\ncd", {ParsedRun{most}, ParsedRun{most, 4}}}, {para("ab"), para("cd")}},
        {"a run ending inside a surrogate pair",
         {"a\U0001F680b", {ParsedRun{.length = 2, .fontWeight = 1}, ParsedRun{2}}},
         {para(Inlines{text("a\uFFFD", bold), text("\uFFFDb")})}},
        {"spaces only", {"  \n", {}}, {para("  ")}},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.note), c.expected) << c.name;
}

// Runs cut the text where its UTF-16 form says, whether the text is well-formed UTF-8 or not: each run
// of random text (ASCII, two-, three- and four-byte characters, ill-formed bytes) is followed by an
// empty run, so it becomes a paragraph of its own, compared with the same cut made over ICU's UTF-16
// form of the text, where an ill-formed sequence is one U+FFFD.
TEST(BlockBuilderBlocks, RunsCutTheTextWhereItsUTF16FormSays) {
    // The first eight entries are well-formed and the rest are not; the loop below relies on that
    // order. None holds a line break, so the empty runs alone make the cuts. Ill-formed neighbours
    // can join into a real character: "\xe4\xb8" followed by "\x80" is U+4E00.
    const std::vector<std::string> pieces = {"a",        "Bc d",         "0123456789",   "\u00e9",
                                             "\u4e2d\u6587", "\uff0c",       "\U0001F680",  "\U0010FFFF",
                                             "\xe4\xb8",   "\x80",         "\xc0\xaf",     "\xed\xa0\x80",
                                             "\xf0\x9f\x9a", "\xff",         "\xf4\x90\x80\x80"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        bool wellFormed = round % 2 == 0;
        std::string text;
        for (int i = 0, n = 1 + static_cast<int>(random() % 60); i < n; ++i)
            text += pieces[random() % (wellFormed ? 8 : pieces.size())];
        // Both the run lengths and the expected cuts are taken from this form, never from byte
        // offsets.
        std::u16string units = Unicode::toUTF16(text);
        ParsedNote note{text, {}};
        std::vector<std::string> expected;
        for (size_t at = 0; at < units.size();) {
            // The length may be 0. The position then stays where it is and two empty runs follow
            // one another, which must not give an empty paragraph; that is why nothing is expected
            // for it below. A cut may also fall between the two halves of a surrogate pair.
            size_t length = std::min<size_t>(units.size() - at, random() % 24);
            note.runs.push_back(ParsedRun{static_cast<int64_t>(length)});
            note.runs.push_back(ParsedRun{0});
            if (length > 0) expected.push_back(Unicode::fromUTF16(std::u16string_view(units).substr(at, length)));
            at += length;
        }
        std::vector<std::string> cut;
        // Sends the paragraph's text through UTF-16 and back, so ill-formed bytes compare as the
        // same U+FFFD that the expected pieces hold. A block of another kind is left out and shows
        // up as a missing piece.
        for (const Block& block : BlockBuilder::blocks(note, {}))
            if (const auto* paragraph = block.as<ParagraphBlock>())
                cut.push_back(Unicode::fromUTF16(Unicode::toUTF16(BlockBuilder::plain(paragraph->inlines))));
        // PrintToString escapes bytes that could not be printed as text, so the failing input can
        // be read from the message.
        ASSERT_EQ(cut, expected) << testing::PrintToString(text);
    }
}

// Style types 0, 1 and 2 give heading levels 1, 2 and 3, 4 gives code and 100 a bullet; an unknown
// one such as 7 falls back to a paragraph.
TEST(BlockBuilderBlocks, ParagraphsAreClassifiedByStyle) {
    ParsedRun quoted{.blockQuote = 1};
    // A list item ignores the quote: the expected list stands outside any QuoteBlock.
    ParsedRun quotedList{.styleType = 100, .blockQuote = 2};
    ParsedRun quotedCode{.styleType = 4, .blockQuote = 1};
    // Here the quote wins over the title style, and the text becomes a plain paragraph inside the
    // quote.
    ParsedRun quotedTitle{.styleType = 0, .blockQuote = 1};
    // Zero means not quoted, the same as no value.
    ParsedRun notQuoted{.blockQuote = 0};
    // The three code lines in a row become one block, and "#include" in it is not taken for a tag.
    // The first title is bold throughout, yet its heading is expected without bold.
    ParsedNote note = noteOf({
        {"Title\n", ParsedRun{.styleType = 0, .fontWeight = 1}},
        {"Heading\n", ParsedRun{.styleType = 1}},
        {"Sub\n", ParsedRun{.styleType = 2}},
        {"  let x = 1\t\n", ParsedRun{.styleType = 4}},
        {" \t \n", ParsedRun{.styleType = 4}},
        {"#include x\n", ParsedRun{.styleType = 4}},
        {"said\n", quoted},
        {"item\n", quotedList},
        {"quoted code\n", quotedCode},
        {"quoted title\n", quotedTitle},
        {"plain\n", notQuoted},
        {"unknown style\n", ParsedRun{.styleType = 7}},
    });
    // Quoted paragraphs that follow one another are not merged: the quoted code and the quoted
    // title each get a QuoteBlock.
    Blocks expected = {
        HeadingBlock{1, {text("Title")}},
        HeadingBlock{2, {text("Heading")}},
        HeadingBlock{3, {text("Sub")}},
        CodeBlock{"  let x = 1\t\n \t \n#include x"},
        QuoteBlock{{para("said")}},
        ListBlock{ListKind::bullet, {ListItem{{text("item")}}}},
        QuoteBlock{{CodeBlock{"quoted code"}}},
        QuoteBlock{{para("quoted title")}},
        para("plain"),
        para("unknown style"),
    };
    EXPECT_EQ(build(note), expected);
}

// Code lines that follow one another are one block, kept as they stand; only blank lines at its
// ends go. A blank line is part of the code when its break is styled as code.
TEST(BlockBuilderBlocks, CodeLinesMakeOneBlock) {
    // The same style type with and without a quote; a change between the two ends a block even
    // though both are code.
    const ParsedRun code{.styleType = 4};
    const ParsedRun quotedCode{.styleType = 4, .blockQuote = 1};
    const ParsedRun plain{};
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
        Blocks expected;
    };
    // Line breaks inside a block come out as "\n", also where the note had CR LF. Trailing spaces
    // on a line with text are kept, as in "\treturn a ", and lines made of nothing but blanks give
    // no block at all.
    const std::vector<Case> cases = {
        {"indentation and a blank line inside",
         {{"def f():\n", code}, {"    a = 1\n", code}, {"\n", code}, {"\treturn a \n", code}},
         {CodeBlock{"def f():\n    a = 1\n\n\treturn a "}}},
        {"blank and space-only lines at the ends go, the first line keeps its indentation",
         {{"\n", code}, {"  \n", code}, {"    x\n", code}, {"\n\n", code}, {" \n", code}, {"after", plain}},
         {CodeBlock{"    x"}, para("after")}},
        {"a line split over runs, a tag in it",
         {{"  #include ", code}, {"<x>", ParsedRun{.styleType = 4, .fontWeight = 1}}, {"\n  y", code}},
         {CodeBlock{"  #include <x>\n  y"}}},
        {"a blank line not styled as code ends the block",
         {{"a\n", code}, {"\n", plain}, {"b\n", code}}, {CodeBlock{"a"}, CodeBlock{"b"}}},
        {"a paragraph, a list item or a checklist item ends it",
         {{"a\n", code}, {"p\n", plain}, {"b\n", code}, {"i\n", ParsedRun{.styleType = 100}}, {"c\n", code},
          {"t\n", ParsedRun{.styleType = 103}}, {"d", code}},
         {CodeBlock{"a"}, para("p"), CodeBlock{"b"}, ListBlock{ListKind::bullet, {ListItem{{text("i")}}}},
          CodeBlock{"c"}, ChecklistBlock{{CheckItem{false, {text("t")}, 0}}}, CodeBlock{"d"}}},
        {"quoted code is a block of its own, in its quote",
         {{"a\n", code}, {"b\n", quotedCode}, {"\n", quotedCode}, {" c\n", quotedCode}, {"d\n", code}},
         {CodeBlock{"a"}, QuoteBlock{{CodeBlock{"b\n\n c"}}}, CodeBlock{"d"}}},
        {"a CR LF pair ends one line", {{"a\r\n\r\nb\r\n", code}}, {CodeBlock{"a\n\nb"}}},
        {"only blanks", {{"  \n\n\t\n", code}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(build(noteOf(c.pieces)), c.expected) << c.name;
}

// Works on whole lines: a line of white space at either end goes, including one of U+3000, and
// U+2028 and U+2029 end lines just as "\n" does. Spaces on a line that also has text are kept, so
// "  b  " keeps both sides and the no-break spaces before "z" remain.
TEST(BlockBuilderCodeText, DropsOnlyTheBlankLinesAtTheEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \n\t\n\u3000", ""},
        {"\n\n  a\n\n  b  \n \n", "  a\n\n  b  "},
        {"\r\n  x\r\n", "  x"},
        {" \u2028  y\u2029", "  y"},
        {"\u00A0\u00A0z", "\u00A0\u00A0z"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(BlockBuilder::codeText(code), expected) << code;
}

// Without a heading style, a paragraph still becomes a heading when its visible text is bold
// throughout and of one fitting size: about 24 points for level 1, about 18 for level 2.
TEST(BlockBuilderBlocks, HeadingsByTheLookOfTheText) {
    // Builds one paragraph of "Big " repeated once for each pair of weight and size. Neighbours
    // that end up with the same style are merged, hence "Big Big ".
    auto look = [](std::vector<std::pair<std::optional<int64_t>, std::optional<double>>> spans) {
        std::vector<Piece> pieces;
        for (auto [weight, size] : spans) pieces.push_back({"Big ", ParsedRun{.fontWeight = weight, .pointSize = size}});
        return build(noteOf(std::move(pieces)));
    };
    EXPECT_EQ(look({{1, 24.0}}), (Blocks{HeadingBlock{1, {text("Big ")}}}));
    // The size need not be exact: 23.4 still counts as 24, while 22.5 below is too far off.
    EXPECT_EQ(look({{1, 23.4}}), (Blocks{HeadingBlock{1, {text("Big ")}}}));
    // Sizes half a point apart count as the same; 24.0 and 24.7 below do not, and the paragraph
    // stays a paragraph.
    EXPECT_EQ(look({{1, 23.5}, {1, 24.0}}), (Blocks{HeadingBlock{1, {text("Big Big ")}}}));
    // A span without a size does not speak against the others, but at least one has to have a
    // size: the last case here has none and is no heading.
    EXPECT_EQ(look({{1, 18.0}, {1, std::nullopt}}), (Blocks{HeadingBlock{2, {text("Big Big ")}}}));
    EXPECT_EQ(look({{1, 22.5}}), (Blocks{para(Inlines{text("Big ", bold)})}));
    EXPECT_EQ(look({{1, 24.0}, {1, 24.7}}), (Blocks{para(Inlines{text("Big Big ", bold)})}));
    // One visible span that is not bold is enough to rule the heading out, even at the right size.
    EXPECT_EQ(look({{1, 24.0}, {std::nullopt, 24.0}}), (Blocks{para(Inlines{text("Big ", bold), text("Big ")})}));
    EXPECT_EQ(look({{1, std::nullopt}}), (Blocks{para(Inlines{text("Big ", bold)})}));

    // Invisible spans do not count; bold stays when the heading also holds text that is not bold.
    ParsedNote mixed = noteOf({{"\uFFFC ", ParsedRun{.pointSize = 12.0}},
                               {"T", ParsedRun{.fontWeight = 1, .pointSize = 24.0}},
                               {"\n", ParsedRun{}}});
    // The U+FFFC has no attachment and leaves nothing behind, while the space after it stays as
    // text that is not bold. That keeps the bold on "T", which would be dropped if the whole
    // heading were bold.
    EXPECT_EQ(build(mixed), (Blocks{HeadingBlock{1, {text(" "), text("T", bold)}}}));
    // The same rule for a heading made by its style: the bold is kept because only part of the
    // text has it.
    ParsedNote styled = noteOf({{"A", ParsedRun{.styleType = 0, .fontWeight = 1}}, {"b", ParsedRun{.styleType = 0}}});
    EXPECT_EQ(build(styled), (Blocks{HeadingBlock{1, {text("A", bold), text("b")}}}));
}

// A fontWeight of 1 is bold, 2 italic and 3 both.
TEST(BlockBuilderBlocks, InlinesCarryStylesLinksAndTags) {
    // The text of a link loses its bold and underline. An empty link makes no link, yet the
    // underline still goes. A U+FFFC with a link but no attachment disappears.
    ParsedNote note = noteOf({
        {"b", ParsedRun{.fontWeight = 1}},
        {"i", ParsedRun{.fontWeight = 2}},
        {"3", ParsedRun{.fontWeight = 3}},
        {"u", ParsedRun{.underlined = true}},
        {"s", ParsedRun{.underlined = true, .strikethrough = true}},
        {"s2", ParsedRun{.strikethrough = true}},
        {" #tag ", ParsedRun{.fontWeight = 1}},
        {"site", ParsedRun{.fontWeight = 1, .underlined = true, .link = "https://example.com"}},
        {"note", ParsedRun{.link = "applenotes:note/ABC "}},
        {"\uFFFC", ParsedRun{.link = "https://gone"}},
        {"empty link", ParsedRun{.underlined = true, .link = ""}},
        {"\uFFFC", ParsedRun{.attachmentID = "A1", .attachmentUTI = "com.example.file"}},
    });
    // The values stand for bold, italic, underline and strike, in that order.
    Style both{false, false, true, true}, strike{false, false, false, true};
    // A bold " #tag " falls into three inlines: the spaces keep the bold and the tag has no style.
    // The space at the end of the note link is trimmed off its identifier.
    Inlines expected = {
        text("b", bold),
        text("i", italic),
        text("3", Style{true, true, false, false}),
        text("u", underline),
        text("s", both),
        text("s2", strike),
        text(" ", bold),
        tag("tag"),
        text(" ", bold),
        LinkInline{"site", "https://example.com"},
        NoteLinkInline{"note", NoteRef{"ABC"}},
        text("empty link"),
        AttachmentInline{Attachment{"A1", "com.example.file"}},
    };
    EXPECT_EQ(build(note), (Blocks{para(expected)}));
}

// An attachment alone on its line becomes a block of its own; beside any other text, even spaces,
// it stays inside a paragraph.
TEST(BlockBuilderBlocks, AttachmentsStandAloneOrInline) {
    // What the map holds wins over the run: the run calls IMG "public.data", but the map says
    // "public.jpeg", so it becomes an image.
    AttachmentMap media{{"IMG", Attachment{"IMG", "public.jpeg", "photo.jpg", "/tmp/photo.jpg"}}};
    // Leaves the type out by default, for runs that carry just an identifier.
    auto attached = [](std::string id, std::optional<std::string> type = std::nullopt) {
        return ParsedRun{.attachmentID = std::move(id), .attachmentUTI = std::move(type)};
    };
    ParsedNote note = noteOf({
        {"\uFFFC", attached("IMG", "public.data")},
        {"\n", {}},
        {"see ", {}},
        {"\uFFFC", attached("IMG")},
        {"\n", {}},
        {" \uFFFC ", attached("X", "public.png")},
        {"\n", {}},
        {"\uFFFC", attached("D", "com.apple.notes.inlinetextattachment.dividerline")},
        {"\uFFFC", attached("T", "com.apple.notes.table")},
        {"\n", {}},
        {"\uFFFC", attached("T", "com.apple.notes.table")},
        {"\n", {}},
        {"\uFFFC", attached("P", "public.heic")},
        {"\n", {}},
        {"\uFFFC", attached("F")},
        {"\n", {}},
        {"\uFFFC", attached("I", "public.image")},
    });
    Attachment image{"IMG", "public.jpeg", "photo.jpg", "/tmp/photo.jpg"};
    // For an identifier that the map lacks, the attachment is made from the run alone: P keeps its
    // type and is an image by it, while F has no type, gets an empty one and is a plain
    // attachment.
    Blocks expected = {
        ImageBlock{image},
        para(Inlines{text("see "), AttachmentInline{image}}),
        para(Inlines{text("  "), AttachmentInline{Attachment{"X", "public.png"}}}),
        DividerBlock{},
        TableBlock{},
        ImageBlock{Attachment{"P", "public.heic"}},
        AttachmentBlock{Attachment{"F", ""}},
        ImageBlock{Attachment{"I", "public.image"}},
    };
    EXPECT_EQ(build(note, media), expected);
}

// Style types 100, 101 and 102 are bullet, dashed and numbered items.
TEST(BlockBuilderBlocks, ListItemsNestByIndent) {
    auto item = [](std::string value, std::vector<ListItem> children = {}) {
        return ListItem{{text(std::move(value))}, std::move(children)};
    };
    auto bullet = [](int64_t indent) { return ParsedRun{.styleType = 100, .indent = indent}; };
    // At the top level a change of kind starts a new list, as at "e" and "g". Below it the first
    // child sets the kind: "c" is numbered but joins the bullets that "b" began. A jump of two
    // levels, from "e" to "f", nests just one level deep.
    ParsedNote nested = noteOf({{"a\n", bullet(0)},
                                {"b\n", bullet(1)},
                                {"c\n", ParsedRun{.styleType = 102, .indent = 1}},
                                {"d\n", bullet(0)},
                                {"e\n", ParsedRun{.styleType = 102}},
                                {"f\n", ParsedRun{.styleType = 101, .indent = 2}},
                                {"g\n", ParsedRun{.styleType = 101}}});
    // The last value of a ListItem is the kind of its children, dashed for "f" under the numbered
    // "e".
    Blocks expected = {
        ListBlock{ListKind::bullet, {item("a", {item("b"), item("c")}), item("d")}},
        ListBlock{ListKind::numbered, {ListItem{{text("e")}, {item("f")}, ListKind::dashed}}},
        ListBlock{ListKind::dashed, {item("g")}},
    };
    EXPECT_EQ(build(nested), expected);

    // A deeper item of another kind after a blank line starts a nested list of its own kind; the
    // blank line ends nothing.
    ParsedNote afterBlank = noteOf({{"a\n", bullet(0)}, {"\n", {}}, {"b\n", ParsedRun{.styleType = 101, .indent = 1}},
                                    {"c\n", ParsedRun{.styleType = 101, .indent = 1}}, {"d\n", bullet(1)}});
    // "d" is a bullet but joins the dashed list, because "b" came first at that level.
    EXPECT_EQ(build(afterBlank),
              (Blocks{ListBlock{ListKind::bullet, {ListItem{{text("a")}, {item("b"), item("c"), item("d")},
                                                            ListKind::dashed}}}}));

    // A first item deeper than the next gives its own list; a bare U+FFFC in list style is an empty item;
    // an image closes the list, and so does a bare U+FFFC without a style.
    ParsedNote deepFirst = noteOf({{"x\n", bullet(2)}, {"y\n", bullet(0)}, {"\uFFFC\n", bullet(0)}, {"z\n", bullet(0)},
                                   {"\uFFFC", ParsedRun{.styleType = 100, .attachmentID = "I", .attachmentUTI = "public.png"}}});
    // "x" loses its indent of 2 and stands at the top of a list of its own, since there is no item
    // above it to hold it.
    EXPECT_EQ(build(deepFirst), (Blocks{ListBlock{ListKind::bullet, {item("x")}},
                                        ListBlock{ListKind::bullet, {item("y"), ListItem{}, item("z")}},
                                        ImageBlock{Attachment{"I", "public.png"}}}));
    ParsedNote closedByNothing = noteOf({{"y\n", bullet(0)}, {"\uFFFC\n", {}}, {"z", bullet(0)}});
    // The line with the bare U+FFFC gives no block, yet it parts "y" from "z", which a truly blank
    // line would not do.
    EXPECT_EQ(build(closedByNothing),
              (Blocks{ListBlock{ListKind::bullet, {item("y")}}, ListBlock{ListKind::bullet, {item("z")}}}));
}

// A tag, mention, link or calculated result is stored as an attachment, and its text comes from a
// separate map, looked up by identifier.
TEST(BlockBuilderBlocks, InlineAttachmentsShowTheirText) {
    // Appends the short name to the common type prefix, so an empty one leaves a type that says
    // nothing by itself.
    auto inlined = [](std::string id, std::string type) {
        return ParsedRun{.attachmentID = std::move(id), .attachmentUTI = "com.apple.notes.inlinetextattachment." + type};
    };
    // Each entry holds a type, the text to show and an optional link. An empty type leaves the
    // run's own type in force, as for T1; for T2 the entry's "hashtag" decides instead.
    InlineAttachmentMap shown{
        {"T1", {"", "#工作", std::nullopt}},
        {"T2", {"com.apple.notes.inlinetextattachment.hashtag", "#plan_b", std::nullopt}},
        {"M", {"", "@Lin", std::nullopt}},
        {"L", {"", "Q3 计划", "applenotes:note/ABC-1"}},
        {"L2", {"", "gone", std::nullopt}},
        {"C", {"", "42", std::nullopt}},
        {"E", {"", "", std::nullopt}},
    };
    // The run's style still applies to the text shown: the mention is bold because its run is.
    ParsedNote note = noteOf({
        {"\uFFFC", inlined("T1", "hashtag")},
        {" ", {}},
        {"\uFFFC", inlined("T2", "")},
        {"\n", {}},
        {"ask ", ParsedRun{.fontWeight = 1}},
        {"\uFFFC", ParsedRun{.fontWeight = 1, .attachmentID = "M", .attachmentUTI = "com.apple.notes.inlinetextattachment.mention"}},
        {" about ", {}},
        {"\uFFFC", inlined("L", "link")},
        {" ", {}},
        {"\uFFFC", inlined("L2", "link")},
        {" = ", {}},
        {"\uFFFC", inlined("C", "calculateresult")},
        {"\uFFFC", inlined("E", "mention")},
        {"\n", {}},
        {"\uFFFC", inlined("U", "hashtag")},
        {"\n", {}},
        {"\uFFFC", inlined("C", "dividerline")},
    });
    // Equal neighbours merge: "ask " and "@Lin" are both bold, and " ", "gone", " = " and "42"
    // become " gone = 42", to which the empty E adds nothing. L has a link and becomes a note
    // link; L2 has none and stays text. The last run is a divider by its type, although C has a
    // text to show.
    Blocks expected = {
        para(Inlines{tag("工作"), text(" "), tag("plan_b")}),
        para(Inlines{text("ask @Lin", bold), text(" about "), NoteLinkInline{"Q3 计划", NoteRef{"ABC-1"}},
                     text(" gone = 42")}),
        // Without a row of its own the attachment is kept as it was stored.
        AttachmentBlock{Attachment{"U", "com.apple.notes.inlinetextattachment.hashtag"}},
        DividerBlock{},
    };
    EXPECT_EQ(BlockBuilder::blocks(note, {}, shown), expected);
}

// Indents are clamped at both ends: the largest possible value becomes maximumIndent, and -7
// becomes 0.
TEST(BlockBuilderBlocks, ChecklistIndentsStayWithinTheModelsBound) {
    ParsedNote note = noteOf({{"deep\n", ParsedRun{.styleType = 103, .indent = std::numeric_limits<int64_t>::max()}},
                              {"negative", ParsedRun{.styleType = 103, .indent = -7}}});
    EXPECT_EQ(build(note), (Blocks{ChecklistBlock{{CheckItem{false, {text("deep")}, maximumIndent},
                                                   CheckItem{false, {text("negative")}, 0}}}}));
}

TEST(BlockBuilderBlocks, ListNestingFromRunsIsBounded) {
    // Every line one level deeper than the one before, then one back at the top: nesting as deep as
    // the input would overflow the stack in code that recurses over list items.
    const int lines = 60000;
    ParsedNote note;
    for (int i = 0; i < lines; ++i) {
        note.text += std::to_string(i) + "\n";
        // The digits and the line break are ASCII, so the byte count plus one equals the length in
        // UTF-16 units.
        note.runs.push_back(ParsedRun{.length = static_cast<int64_t>(std::to_string(i).size() + 1),
                                      .styleType = 100, .indent = i});
    }
    note.text += "top";
    // A run without an indent counts as the top level, so this item stands beside the first one
    // and not under it.
    note.runs.push_back(ParsedRun{.length = 3, .styleType = 100});

    Blocks blocks = build(note);
    // The checks up to the item count stop the test on failure, because the code after them reads
    // into the list.
    ASSERT_EQ(blocks.size(), 1u);
    const auto* list = blocks[0].as<ListBlock>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[1], (ListItem{{text("top")}}));

    // Levels one to 99 hold one item each; the hundredth, the deepest, holds the rest in order.
    const ListItem* item = &list->items.front();
    // Goes from item "0" on level one down to "98" on level 99, checking that each item on the way
    // has exactly one child.
    for (int i = 0; i < 98; ++i) {
        EXPECT_EQ(BlockBuilder::plain(item->inlines), std::to_string(i));
        ASSERT_EQ(item->children.size(), 1u);
        item = &item->children.front();
    }
    EXPECT_EQ(BlockBuilder::plain(item->inlines), "98");
    std::vector<std::string> deepest, expected;
    // The children of "98" are level 100: they hold items 99 to 59999, with nothing nested below
    // them.
    for (const ListItem& child : item->children) {
        deepest.push_back(BlockBuilder::plain(child.inlines));
        EXPECT_TRUE(child.children.empty());
    }
    for (int i = 99; i < lines; ++i) expected.push_back(std::to_string(i));
    // Compares all 59,901 names as one truth value, so a failure does not print the vectors.
    EXPECT_TRUE(deepest == expected);
}

// A blank line does not split a checklist, even one styled as code; a paragraph or a list does.
TEST(BlockBuilderBlocks, ChecklistItemsGroupUntilABlockComesBetween) {
    auto check = [](int64_t done, int64_t indent = 0) {
        return ParsedRun{.styleType = 103, .indent = indent, .checklistDone = done};
    };
    // Any value of checklistDone but 0 ticks the item, as the 2 of "three" shows, and its presence
    // makes a checklist item even of a run in bullet style. "four" has just the style 103, without
    // a value, and is an open item.
    ParsedNote note = noteOf({
        {"one\n", check(0)},
        {"two\n", check(1, 1)},
        {"  \n", ParsedRun{.styleType = 4}},
        {"three\n", ParsedRun{.styleType = 100, .checklistDone = 2}},
        {"four\n", ParsedRun{.styleType = 103}},
        {"between\n", {}},
        {"five\n", check(0)},
        {"list\n", ParsedRun{.styleType = 100}},
        {"six", check(1, 3)},
    });
    Blocks expected = {
        ChecklistBlock{{CheckItem{false, {text("one")}, 0}, CheckItem{true, {text("two")}, 1},
                        CheckItem{true, {text("three")}, 0}, CheckItem{false, {text("four")}, 0}}},
        para("between"),
        ChecklistBlock{{CheckItem{false, {text("five")}, 0}}},
        ListBlock{ListKind::bullet, {ListItem{{text("list")}}}},
        ChecklistBlock{{CheckItem{true, {text("six")}, 3}}},
    };
    EXPECT_EQ(build(note), expected);
}

// An item left empty keeps its box in Notes: it stays an item, ticked or not, where an empty line of any
// other paragraph only ends what came before.
TEST(BlockBuilderBlocks, AnEmptyChecklistItemStaysAnItem) {
    auto check = [](int64_t done, int64_t indent = 0) {
        return ParsedRun{.styleType = 103, .indent = indent, .checklistDone = done};
    };
    // The second and third lines consist of nothing but their break, so the style of that break is
    // what makes them items. The plain empty line after them adds no item.
    ParsedNote note = noteOf({
        {"one\n", check(0)},
        {"\n", check(0)},
        {"\n", check(1, 1)},
        {"\n", {}},
        {"after\n", {}},
    });
    Blocks expected = {
        ChecklistBlock{{CheckItem{false, {text("one")}, 0}, CheckItem{false, {}, 0}, CheckItem{true, {}, 1}}},
        para("after"),
    };
    EXPECT_EQ(build(note), expected);
}
