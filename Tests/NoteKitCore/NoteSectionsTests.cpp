/*
 * Tests finding, removing and building the sections of a note, where a section is a heading with
 * what follows it up to the next heading of the same or a higher rank. A heading line is parsed
 * first, and its optional level then steers both the search and the building of a replacement. The
 * last test adds HTML to the end of a document's body.
 */
#include <gtest/gtest.h>

#include "BlockPrinting.h"
#include "BlockShorthand.h"
#include "NoteKitCore/Document/NoteSections.h"

using namespace velloran;

namespace {

Block heading(int64_t level, std::string title) { return HeadingBlock{level, {text(std::move(title))}}; }

}  // namespace

TEST(NoteSections, ParsesHeadingLines) {
    struct Case {
        const char* line;
        std::optional<ParsedHeading> parsed;
    };
    // One to six marks give the level, with or without a space after them. Seven marks are no
    // heading, so the whole line is kept as the title without a level. Marks at the end stay in
    // the title.
    const Case cases[] = {
        {"  ## Intro \n", ParsedHeading{2, "Intro"}},
        {"Intro", ParsedHeading{std::nullopt, "Intro"}},
        {"#Intro", ParsedHeading{1, "Intro"}},
        {"### Tail ##", ParsedHeading{3, "Tail ##"}},
        {"####### x", ParsedHeading{std::nullopt, "####### x"}},
        // Marks alone name no heading.
        {"#", std::nullopt},
        {"## \n", std::nullopt},
        {"# # ##", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NoteSections::parsedHeading(c.line), c.parsed) << c.line;
}

TEST(NoteSections, FindsAndRemovesSections) {
    Blocks note{para("lead"),
                heading(1, "Intro"),
                para("a"),
                heading(2, "Details"),
                heading(3, "Intro"),
                para("b"),
                heading(2, "More"),
                HeadingBlock{3, {text(" Deep "), TagInline{"x"}, text(" ")}},
                para("c")};
    // Bounds are half open. Without marks the first "Intro" at any level wins, and as a level 1
    // section it runs over the deeper headings to the end, 1 to 9. With "###" only index 4 fits,
    // and it ends at 6, where a level 2 heading starts.
    EXPECT_EQ(NoteSections::bounds(note, "Intro"), (SectionBounds{1, 9}));
    EXPECT_EQ(NoteSections::bounds(note, "### Intro"), (SectionBounds{4, 6}));
    EXPECT_EQ(NoteSections::bounds(note, "## Details"), (SectionBounds{3, 6}));
    EXPECT_EQ(NoteSections::bounds(note, "Deep #x"), (SectionBounds{7, 9}));
    EXPECT_FALSE(NoteSections::bounds(note, "intro"));
    EXPECT_FALSE(NoteSections::bounds(note, "# Details"));
    EXPECT_FALSE(NoteSections::bounds(note, "  "));

    // "### Intro" lies inside "## Details", 4 to 6 within 3 to 6, so the overlap must not take
    // further blocks away. A heading that is not found is ignored.
    EXPECT_EQ(NoteSections::removing({"## Details", "### Intro", "Nothing"}, note),
              (Blocks{note[0], note[1], note[2], note[6], note[7], note[8]}));
    EXPECT_EQ(NoteSections::removing({"## More", "Details"}, note), (Blocks{note[0], note[1], note[2]}));
}

TEST(NoteSections, BuildsReplacementSections) {
    // The text opens with the same heading, so it is not added twice, and its level 2 is used. In
    // the next case "# Intro" asks for level 1, which does not match, so both headings stay.
    EXPECT_EQ(NoteSections::sectionBlocks("Intro", "## Intro\n\nbody\n", std::nullopt),
              (Blocks{heading(2, "Intro"), para("body")}));
    EXPECT_EQ(NoteSections::sectionBlocks("# Intro", "## Intro\n\nbody\n", std::nullopt),
              (Blocks{heading(1, "Intro"), heading(2, "Intro"), para("body")}));
    EXPECT_EQ(NoteSections::sectionBlocks("Intro", "body", std::nullopt), (Blocks{heading(2, "Intro"), para("body")}));
    EXPECT_EQ(NoteSections::sectionBlocks("Intro", "body", 4), (Blocks{heading(4, "Intro"), para("body")}));
    // Marks in the heading beat the level passed in, so this gives 3 and not 1. Without marks the
    // passed level counts, 9 is cut to 6, and with no level at all the result is 2.
    EXPECT_EQ(NoteSections::sectionBlocks("### Intro", " \n\n", 1), (Blocks{heading(3, "Intro")}));
    EXPECT_EQ(NoteSections::sectionBlocks("Intro", "", 9), (Blocks{heading(6, "Intro")}));
    EXPECT_EQ(NoteSections::sectionBlocks("", "- a\n", 2), (Blocks{ListBlock{ListKind::bullet, {ListItem{{text("a")}, {}}}}}));
}

TEST(NoteSections, AppendsToTheBodyOfADocument) {
    // The closing body tag is found whatever its case, and the new HTML goes just before it.
    EXPECT_EQ(NoteSections::appending("<p>x</p>", "<html><BODY><p>a</p></Body></html>"),
              "<html><BODY><p>a</p><p>x</p></Body></html>");
    EXPECT_EQ(NoteSections::appending("<p>x</p>", " \n"), "<html><body><p>x</p></body></html>");
    EXPECT_EQ(NoteSections::appending("<p>x</p>", "<div>a</div>"), "<div>a</div><p>x</p>");
}
