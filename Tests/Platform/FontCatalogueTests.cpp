/*
 * Tests how FontCatalogue reads a font's name and picks faces from its table. The name tests come
 * first: weight, bold, slant and fixed width are judged from words in the name, for fonts in the
 * table and outside it, and each table entry must agree with that reading. The later tests build
 * on it, going from a face to its variants, to the system and Chinese faces, and to the font of
 * each paragraph style in Notes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/StoredStyle.h"

using namespace velloran;

TEST(FontCatalogue, NamesTellWeightSlantAndWidth) {
    struct Case {
        std::string_view name;
        FontWeight weight;
        bool bold;
        bool italic;
        bool monospaced;
    };
    const std::vector<Case> cases = {
        {"PingFangSC-Semibold", FontWeight::semibold, true, false, false},
        {"PingFangSC-Regular", FontWeight::regular, false, false, false},
        {"Menlo-Regular", FontWeight::regular, false, false, true},
        {"Menlo-BoldItalic", FontWeight::bold, true, true, true},
        {"Helvetica-Bold", FontWeight::bold, true, false, false},
        {"Helvetica-LightOblique", FontWeight::light, false, true, false},
        {".AppleSystemUIFontEmphasized", FontWeight::bold, true, false, false},
        {".AppleSystemUIFontMonospaced-Regular", FontWeight::regular, false, false, true},
        // Names the table does not know, judged by their words alone.
        {"SEMIBOLD-anything", FontWeight::semibold, true, false, false},
        {"Avenir-Heavy", FontWeight::heavy, true, false, false},
        {"Arial-Black", FontWeight::heavy, false, false, false},
        {"Futura-MediumItalic", FontWeight::medium, false, true, false},
        {"SFMono-Regular", FontWeight::regular, false, false, true},
        {"", FontWeight::regular, false, false, false},
    };
    for (const auto& c : cases) {
        // Weight and bold are separate judgements: "Avenir-Heavy" is heavy and bold, while
        // "Arial-Black" is just as heavy but does not count as bold. An empty name reads as a
        // regular upright face.
        EXPECT_EQ(FontCatalogue::weightFromName(c.name), c.weight) << c.name;
        EXPECT_EQ(FontCatalogue::nameSaysBold(c.name), c.bold) << c.name;
        EXPECT_EQ(FontCatalogue::nameSaysItalic(c.name), c.italic) << c.name;
        EXPECT_EQ(FontCatalogue::isMonospaced(c.name), c.monospaced) << c.name;
    }
}

// Guards the table itself: a new face whose name says something other than its fields fails here.
TEST(FontCatalogue, EveryFaceIsJudgedByItsNameAsTheTableSays) {
    std::set<std::string_view> names;
    for (const FontFace& face : FontCatalogue::faces()) {
        // `insert` reports false for a name already seen, so two faces of one name fail.
        EXPECT_TRUE(names.insert(face.name).second) << face.name;
        EXPECT_EQ(FontCatalogue::nameSaysItalic(face.name), face.italic) << face.name;
        // In the table, bold starts at semibold; a medium face must not have a name that says
        // bold.
        bool heavierThanMedium = face.weight >= FontWeight::semibold;
        EXPECT_EQ(FontCatalogue::nameSaysBold(face.name), heavierThanMedium) << face.name;
        EXPECT_EQ(FontCatalogue::resolve(face.name), face);
    }
}

TEST(FontCatalogue, VariantsStayInTheFamily) {
    struct Case {
        std::string_view from;
        FontWeight weight;
        bool italic;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"HelveticaNeue", FontWeight::regular, true, "HelveticaNeue-Italic"},
        {"HelveticaNeue-BoldItalic", FontWeight::bold, false, "HelveticaNeue-Bold"},
        {"Helvetica", FontWeight::bold, true, "Helvetica-BoldOblique"},
        {"Menlo-Regular", FontWeight::heavy, false, "Menlo-Bold"},
        // Chinese faces have no slant: an italic variant stays upright, bold is the heaviest face.
        {"PingFangSC-Regular", FontWeight::bold, true, "PingFangSC-Semibold"},
        {".AppleSystemUIFont", FontWeight::bold, true, ".AppleSystemUIFontEmphasizedItalic"},
        {"Courier", FontWeight::regular, true, "Courier"},
    };
    // The nearest face the family has is taken: Menlo asked for heavy gives Menlo-Bold, and
    // Courier asked for italic stays Courier. `face` is dereferenced unchecked, so each `from`
    // must be a name in the table.
    for (const auto& c : cases)
        EXPECT_EQ(FontCatalogue::variant(*FontCatalogue::face(c.from), c.weight, c.italic).name, c.expected) << c.from;

    // A name no face has becomes the system font its words describe.
    EXPECT_EQ(FontCatalogue::resolve("NoSuchFont-BlackItalic"), FontCatalogue::systemFont(FontWeight::heavy, true));
    EXPECT_TRUE(FontCatalogue::resolve("NoSuchFont-BlackItalic").italic);
    EXPECT_TRUE(FontCatalogue::monospacedSystemFont(FontWeight::regular).monospaced);
    // A Chinese face keeps the boldness of the one it stands in for; semibold is the heaviest
    // PingFang face here.
    EXPECT_EQ(FontCatalogue::chineseFace(*FontCatalogue::face("Helvetica-Bold")).name, "PingFangSC-Semibold");
}

TEST(FontCatalogue, NotesShowsEachParagraphStyleInItsFont) {
    struct Case {
        // Empty for a paragraph that stores no style. That and a number no style has, such as 77,
        // both fall back to the system font at 13.
        std::optional<int64_t> style;
        std::string_view face;
        double size;
    };
    const std::vector<Case> cases = {
        {StoredStyle::title, ".AppleSystemUIFontEmphasized", 24},
        {StoredStyle::heading, ".AppleSystemUIFontEmphasized", 18},
        {StoredStyle::subheading, ".AppleSystemUIFontEmphasized", 15},
        {StoredStyle::monospaced, "Menlo-Regular", 13},
        {StoredStyle::bullet, ".AppleSystemUIFont", 13},
        {std::nullopt, ".AppleSystemUIFont", 13},
        {77, ".AppleSystemUIFont", 13},
    };
    for (const auto& c : cases) {
        SizedFont font = FontCatalogue::notesFont(c.style);
        // The -1 only labels a failure for the case without a style.
        EXPECT_EQ(font.face.name, c.face) << c.style.value_or(-1);
        EXPECT_EQ(font.size, c.size) << c.style.value_or(-1);
    }
}
