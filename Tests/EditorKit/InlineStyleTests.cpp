/*
 * Checks how a snapshot of the session's Notes reads inline styles, and how one run's look becomes
 * RTF that the paste-style command can apply. The styled note is captured through a MenuBench, and
 * the snapshot is then asked about ranges given in UTF-16 offsets of the body. Coverage, runs and
 * RTF export go through that snapshot, while font resolution and RTF sampling are static and work
 * on a font name or a dictionary of attributes. A snapshot stands for the moment of its capture,
 * so a test that edits the note captures again to see the result.
 */
#include "EditorKit/EditorSnapshot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Text/RTF.h"
#include "Tests/EditorKit/MenuBench.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace velloran {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// StyleCoverage. A failed comparison then shows both flags by name.
void PrintTo(const StyleCoverage& coverage, std::ostream* out) {
    *out << "(all " << coverage.all << ", any " << coverage.any << ")";
}
}  // namespace velloran

namespace {

// One run of each look the readers tell apart, at these UTF-16 offsets:
// 0 "Bold" bold, 4 " ", 5 "中文" bold and upright, 7 " ", 8 "ital" italic and underlined, 12 "\n",
// 13 an image, 14 blanks and line breaks, 18 "Semi" and 22 "Lite" in fonts named so, 26 "u"
// underlined, 27 "s" struck, 28 "l" a link with an empty address.
SessionTestbed::Options styledNote() {
    // The run lengths are UTF-16 units and must add up to the text: 4+1+2+1+4+1+1+4+4+4+1+1+1 =
    // 29. Each Chinese character here is one unit, so 中文 has length 2. Changing a run shifts the
    // offsets that the tests below spell out as numbers.
    return {.body = {"Bold 中文 ital\n\uFFFC\n \t\nSemiLiteusl",
                     {{.length = 4, .fontWeight = 1},
                      {.length = 1},
                      {.length = 2, .fontWeight = 1},
                      {.length = 1},
                      {.length = 4, .fontWeight = 2, .underlined = true},
                      {.length = 1},
                      {.length = 1, .attachmentID = "IMG1", .attachmentUTI = "public.jpeg"},
                      {.length = 4},
                      {.length = 4, .fontName = "Avenir-SemiBOLD"},
                      {.length = 4, .fontName = "HelveticaNeue-Light"},
                      {.length = 1, .underlined = true},
                      {.length = 1, .strikethrough = true},
                      {.length = 1, .link = ""}}}};
}

// The font sits in a dictionary of its own inside the run's attributes. Underline and strike are
// absent here, so a test adds them when it wants them copied.
SessionDict fontOnly(std::string name, double size) {
    return {{"AXFont", SessionDict{{"AXFontName", std::move(name)}, {"AXFontSize", size}}}};
}

// front() needs at least one run, so the RTF must hold some text. The attributes are returned by
// value because the parsed document is gone once the expression ends.
TextAttributes sampleLook(const std::string& rtf) { return RTF::read(rtf).runs().front().attributes; }

}  // namespace

TEST(InlineStyle, CoversARangeByTheRunsThatShowSomething) {
    struct Case {
        std::string style;
        UTF16Range range;
        // In the order all, any: {false, true} means that part of what counts in the range has the
        // style and part lacks it.
        StyleCoverage expected;
        std::string name;
    };
    // Runs that cannot show the style are left out before the flags are formed. Bold over {0, 8}
    // skips the blanks at 4 and 7 and finds two bold runs: {true, true}. Italic over {0, 12} skips
    // the Chinese text too, leaving "Bold" upright and "ital" italic: {false, true}. A range with
    // nothing left, such as the image, gives {false, false}.
    const std::vector<Case> cases{
        {"bold", {0_u16, 8_u16}, {true, true}, "blanks between bold runs carry no style"},
        {"bold", {5_u16, 2_u16}, {true, true}, "Chinese text follows its font's name"},
        {"italic", {5_u16, 7_u16}, {true, true}, "upright Chinese text is left out of italic"},
        {"italic", {5_u16, 2_u16}, {false, false}, "only Chinese text: its font is upright"},
        {"italic", {0_u16, 12_u16}, {false, true}, "one italic run of two"},
        {"underline", {8_u16, 4_u16}, {true, true}, ""},
        {"bold", {13_u16, 1_u16}, {false, false}, "only an image"},
        {"italic", {13_u16, 1_u16}, {false, false}, "only an image"},
        {"bold", {14_u16, 4_u16}, {false, false}, "only blanks and line breaks"},
        {"bold", {18_u16, 4_u16}, {true, true}, "Semibold in any letter case"},
        {"bold", {22_u16, 4_u16}, {false, false}, "Light only"},
        {"bold", {18_u16, 8_u16}, {false, true}, ""},
        {"underline", {26_u16, 1_u16}, {true, true}, ""},
        {"strike", {26_u16, 2_u16}, {false, true}, ""},
        {"link", {28_u16, 1_u16}, {true, true}, "a link with an empty address"},
        {"shadow", {0_u16, 4_u16}, {false, false}, "a word the readers do not know"},
    };
    MenuBench bench(styledNote());
    auto snapshot = bench.capture();
    for (const auto& c : cases)
        EXPECT_EQ(snapshot.sessionCoverage(c.style, c.range), c.expected) << c.style << " " << c.range.location.value() << " " << c.name;

    std::vector<UTF16Range> ranges;
    // The range covers offsets 3 to 14 and cuts into a run at each end. "Bold" gives just its last
    // unit at 3, and the four blanks from 14 just their first.
    for (const auto& run : snapshot.sessionRuns({3_u16, 12_u16})) ranges.push_back(run.range);
    EXPECT_EQ(ranges, (std::vector<UTF16Range>{{3_u16, 1_u16}, {4_u16, 1_u16}, {5_u16, 2_u16}, {7_u16, 1_u16}, {8_u16, 4_u16}, {12_u16, 1_u16}, {14_u16, 1_u16}}))
        << "in body coordinates, the image left out";
    // 28 + 2 = 30 lies past the 29 units of the body. Such a range is refused, not shortened to
    // what exists.
    EXPECT_EQ(failureOf([&] { snapshot.sessionCoverage("bold", {28_u16, 2_u16}); }), "INVALID_ARGUMENT: 正文选区已变化，请重新选择。");
}

TEST(InlineStyle, ResolvesAFontByItsNameOrElseBuildsOneFromTheWordsInIt) {
    EXPECT_EQ(EditorSnapshot::resolveFont("Menlo-Bold", 12), (SizedFont{*FontCatalogue::face("Menlo-Bold"), 12}));
    // The catalogue has no such face, so the words in the name choose the system font: Black gives
    // the heavy weight, Italic the slant. A name without such words, as in the next case, ends at
    // the plain system font.
    EXPECT_EQ(EditorSnapshot::resolveFont("Acme-BlackItalic", 14), (SizedFont{FontCatalogue::systemFont(FontWeight::heavy, true), 14}));
    EXPECT_EQ(EditorSnapshot::resolveFont("Acme", 13).face.name, ".AppleSystemUIFont");
}

TEST(InlineStyle, SamplesARunsLookAsRTF) {
    SessionDict italicUnderlined = fontOnly("HelveticaNeue-Italic", 15);
    italicUnderlined.emplace("AXUnderline", 1);
    italicUnderlined.emplace("AXStrikethrough", 1);

    // The second argument sets italic and the third underline; std::nullopt leaves that trait as
    // the run has it.
    auto upright = sampleLook(EditorSnapshot::styleRTF(italicUnderlined, false, std::nullopt));
    EXPECT_EQ(upright.fontName, "HelveticaNeue");
    EXPECT_EQ(upright.fontSize, 15);
    EXPECT_FALSE(upright.italic);
    EXPECT_TRUE(upright.underline) << "copied from the run";
    EXPECT_TRUE(upright.strike);

    auto kept = sampleLook(EditorSnapshot::styleRTF(italicUnderlined, std::nullopt, false));
    EXPECT_EQ(kept.fontName, "HelveticaNeue-Italic");
    EXPECT_FALSE(kept.underline);

    // Adding the slant must keep the weight, so the bold face goes to the family's bold oblique
    // one.
    auto slanted = sampleLook(EditorSnapshot::styleRTF(fontOnly("Helvetica-Bold", 12), true, std::nullopt));
    EXPECT_EQ(slanted.fontName, "Helvetica-BoldOblique");
    EXPECT_TRUE(slanted.bold && slanted.italic);

    const std::string noFont = "READ_FAILED: 无法读取选区字体，已取消。";
    EXPECT_EQ(failureOf([] { EditorSnapshot::styleRTF({}, true, true); }), noFont);
    // A font name without a size is refused just like a missing font.
    EXPECT_EQ(failureOf([] { EditorSnapshot::styleRTF({{"AXFont", SessionDict{{"AXFontName", "Menlo-Regular"}}}}, true, true); }), noFont);
}

TEST(InlineStyle, ASampledLookLandsThroughNotesPasteStyle) {
    MenuBench bench(styledNote());
    auto snapshot = bench.capture();
    // {8, 4} is exactly the "ital" run, so the first run returned is the whole of it.
    auto italicRun = snapshot.sessionRuns({8_u16, 4_u16}).front();
    // The style goes to the font pasteboard, apart from the general one. The press below takes a
    // pointer to this loan, so the loan has to outlive it.
    auto loan = bench.lend(PasteboardName::font, PasteboardType::characterStyle,
                           EditorSnapshot::styleRTF(italicRun.attributes, false, std::nullopt));
    bench.catalog->press("paste-style", bench.select({0_u16, 4_u16}), loan.get());

    auto restyled = bench.capture();
    EXPECT_EQ(restyled.sessionCoverage("italic", {0_u16, 4_u16}), StyleCoverage{}) << "made upright";
    EXPECT_EQ(restyled.sessionCoverage("underline", {0_u16, 4_u16}), (StyleCoverage{true, true})) << "the run's underline";
    // The style replaces the whole font: "Bold" takes the sampled run's face, which is not bold,
    // and loses its weight.
    EXPECT_EQ(restyled.sessionCoverage("bold", {0_u16, 4_u16}), StyleCoverage{}) << "the run's font";
    EXPECT_EQ(restyled.text, snapshot.text);
}

TEST(InlineStyle, ReadsARangeAsNotesExportsItOrSaysWhyNot) {
    MenuBench bench(styledNote());
    auto snapshot = bench.capture();
    auto exported = snapshot.sessionRTF({0_u16, 12_u16});
    EXPECT_EQ(exported.text(), "Bold 中文 ital");
    EXPECT_TRUE(exported.attributesAt(0).bold);
    EXPECT_TRUE(exported.attributesAt(8).italic && exported.attributesAt(8).underline);

    EXPECT_EQ(failureOf([&] { snapshot.sessionRTF({28_u16, 2_u16}); }), "INVALID_ARGUMENT: 正文选区已变化，请重新选择。");
    // The "x" lands at offset 1, inside {0, 4}, after the snapshot was taken. The range still fits
    // the body, so it is the changed text that gives the conflict.
    bench.session.hands().select({1_u16, 0_u16});
    bench.session.hands().type("x");
    EXPECT_EQ(failureOf([&] { snapshot.sessionRTF({0_u16, 4_u16}); }), conflictText()) << "typed into the range";

    // A plain string in place of RTF data. The snapshot is as outdated as before, yet the error is
    // now the failed read: the kind of answer is checked ahead of the conflict.
    bench.notes->parameterizedAnswers.emplace("AXRTFForRange", SessionValue("Bold"));
    EXPECT_EQ(failureOf([&] { snapshot.sessionRTF({0_u16, 4_u16}); }), "READ_FAILED: 无法读取选区样式。");
}
