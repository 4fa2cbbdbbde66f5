/*
 * Looks up, classifies and substitutes fonts from one constexpr table. An exact name found by
 * face() settles the matter; for an unknown name, the words in it are read for weight, slant and
 * fixed width. Substitutes come from variant(), which picks the nearest weight within one family:
 * systemFont(), monospacedSystemFont() and chineseFace() start it from a fixed table row, and
 * resolve() reaches it through systemFont(). There is no changing state, and the names in the
 * table view string literals, so they stay valid for the life of the program.
 */
#include "Platform/Text/FontCatalogue.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"

namespace velloran::FontCatalogue {

namespace {

using enum FontWeight;

constexpr std::string_view systemFamily = ".AppleSystemUIFont";
constexpr std::string_view systemMonoFamily = ".AppleSystemUIFontMonospaced";

// Within a family, lighter faces first: the nearest-weight search keeps the first of two equally near.
constexpr auto table = std::to_array<FontFace>({
    {".AppleSystemUIFontLight", systemFamily, light, false, false},
    {".AppleSystemUIFontLightItalic", systemFamily, light, true, false},
    {".AppleSystemUIFont", systemFamily, regular, false, false},
    {".AppleSystemUIFontItalic", systemFamily, regular, true, false},
    {".AppleSystemUIFontMedium", systemFamily, medium, false, false},
    {".AppleSystemUIFontMediumItalic", systemFamily, medium, true, false},
    {".AppleSystemUIFontSemibold", systemFamily, semibold, false, false},
    {".AppleSystemUIFontSemiboldItalic", systemFamily, semibold, true, false},
    {".AppleSystemUIFontEmphasized", systemFamily, bold, false, false},
    {".AppleSystemUIFontEmphasizedItalic", systemFamily, bold, true, false},
    {".AppleSystemUIFontHeavy", systemFamily, heavy, false, false},
    {".AppleSystemUIFontHeavyItalic", systemFamily, heavy, true, false},

    {".AppleSystemUIFontMonospaced-Light", systemMonoFamily, light, false, true},
    {".AppleSystemUIFontMonospaced-Regular", systemMonoFamily, regular, false, true},
    {".AppleSystemUIFontMonospaced-RegularItalic", systemMonoFamily, regular, true, true},
    {".AppleSystemUIFontMonospaced-Medium", systemMonoFamily, medium, false, true},
    {".AppleSystemUIFontMonospaced-Semibold", systemMonoFamily, semibold, false, true},
    {".AppleSystemUIFontMonospaced-Bold", systemMonoFamily, bold, false, true},
    {".AppleSystemUIFontMonospaced-BoldItalic", systemMonoFamily, bold, true, true},
    {".AppleSystemUIFontMonospaced-Heavy", systemMonoFamily, heavy, false, true},

    {"PingFangSC-Ultralight", "PingFang SC", ultraLight, false, false},
    {"PingFangSC-Thin", "PingFang SC", thin, false, false},
    {"PingFangSC-Light", "PingFang SC", light, false, false},
    {"PingFangSC-Regular", "PingFang SC", regular, false, false},
    {"PingFangSC-Medium", "PingFang SC", medium, false, false},
    {"PingFangSC-Semibold", "PingFang SC", semibold, false, false},

    {"Menlo-Regular", "Menlo", regular, false, true},
    {"Menlo-Italic", "Menlo", regular, true, true},
    {"Menlo-Bold", "Menlo", bold, false, true},
    {"Menlo-BoldItalic", "Menlo", bold, true, true},

    {"HelveticaNeue-UltraLight", "Helvetica Neue", ultraLight, false, false},
    {"HelveticaNeue-Thin", "Helvetica Neue", thin, false, false},
    {"HelveticaNeue-Light", "Helvetica Neue", light, false, false},
    {"HelveticaNeue-LightItalic", "Helvetica Neue", light, true, false},
    {"HelveticaNeue", "Helvetica Neue", regular, false, false},
    {"HelveticaNeue-Italic", "Helvetica Neue", regular, true, false},
    {"HelveticaNeue-Medium", "Helvetica Neue", medium, false, false},
    {"HelveticaNeue-MediumItalic", "Helvetica Neue", medium, true, false},
    {"HelveticaNeue-Bold", "Helvetica Neue", bold, false, false},
    {"HelveticaNeue-BoldItalic", "Helvetica Neue", bold, true, false},

    {"Helvetica-Light", "Helvetica", light, false, false},
    {"Helvetica-LightOblique", "Helvetica", light, true, false},
    {"Helvetica", "Helvetica", regular, false, false},
    {"Helvetica-Oblique", "Helvetica", regular, true, false},
    {"Helvetica-Bold", "Helvetica", bold, false, false},
    {"Helvetica-BoldOblique", "Helvetica", bold, true, false},

    {"Courier", "Courier", regular, false, true},
    {"Courier-Bold", "Courier", bold, false, true},
});

// NotesSim's guess at the look of each paragraph style, but for the title and heading sizes: the store
// reader also takes a bold line at those sizes for a title or heading.
struct StyleLook {
    // No value stands for plain body text.
    std::optional<int64_t> paragraphStyle;
    std::string_view face;
    double size;
};
// The last row has to stay the body look, because notesFont() falls back to looks.back() for kinds
// without a row.
constexpr auto looks = std::to_array<StyleLook>({
    {StoredStyle::title, ".AppleSystemUIFontEmphasized", 24},
    {StoredStyle::heading, ".AppleSystemUIFontEmphasized", 18},
    {StoredStyle::subheading, ".AppleSystemUIFontEmphasized", 15},
    {StoredStyle::monospaced, "Menlo-Regular", 13},
    {std::nullopt, ".AppleSystemUIFont", 13},
});

// Only the name is lowered, so the words must be given in lower case; one hit anywhere in the name
// is enough.
bool contains(std::string_view name, std::initializer_list<std::string_view> words) {
    std::string lower = Unicode::asciiLowercased(name);
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

constexpr size_t indexOf(std::string_view name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return i;
    // A missing name gives table.size(), which is no valid index. notesFont() and the constants
    // below index the table without a check, so the static_asserts have to turn a misspelt or
    // removed face into a build error.
    return table.size();
}
static_assert(std::all_of(looks.begin(), looks.end(), [](const StyleLook& look) { return indexOf(look.face) < table.size(); }));

constexpr size_t systemRegular = indexOf(".AppleSystemUIFont");
constexpr size_t systemMonoRegular = indexOf(".AppleSystemUIFontMonospaced-Regular");
constexpr size_t chineseRegular = indexOf("PingFangSC-Regular");
static_assert(systemRegular < table.size() && systemMonoRegular < table.size() && chineseRegular < table.size());

}  // namespace

std::span<const FontFace> faces() { return table; }

std::optional<FontFace> face(std::string_view name) {
    for (const FontFace& face : table)
        if (face.name == name) return face;
    return std::nullopt;
}

FontWeight weightFromName(std::string_view name) {
    // The order decides: "semibold" contains "bold" and so must be asked first, or a semibold name
    // would come out bold. "Ultralight" counts as light through the word inside it, and "thin"
    // matches nothing and gives regular.
    if (contains(name, {"heavy", "black"})) return heavy;
    if (contains(name, {"semibold"})) return semibold;
    if (contains(name, {"bold", "emphasized"})) return bold;
    if (contains(name, {"medium"})) return medium;
    if (contains(name, {"light"})) return light;
    return regular;
}

bool nameSaysBold(std::string_view name) { return contains(name, {"bold", "emphasized", "semibold", "heavy"}); }

bool nameSaysItalic(std::string_view name) { return contains(name, {"italic", "oblique"}); }

bool isMonospaced(std::string_view name) {
    // The table's answer wins even when it is false; the words are tried for names it lacks.
    if (auto known = face(name)) return known->monospaced;
    return contains(name, {"mono", "menlo", "courier", "monaco", "consolas"});
}

// The regular row just names the family for variant(). The system family has no ultraLight or thin
// face, so those weights give light.
FontFace systemFont(FontWeight weight, bool italic) { return variant(table[systemRegular], weight, italic); }

FontFace monospacedSystemFont(FontWeight weight, bool italic) {
    return variant(table[systemMonoRegular], weight, italic);
}

FontFace resolve(std::string_view name) {
    if (auto known = face(name)) return *known;
    // "Sample-BoldOblique" is not in the table: it says bold and slanted, which gives
    // .AppleSystemUIFontEmphasizedItalic.
    return systemFont(weightFromName(name), nameSaysItalic(name));
}

FontFace variant(const FontFace& face, FontWeight weight, bool italic) {
    auto inFamily = [&](const FontFace& other) { return other.family == face.family; };
    // When the family lacks the slant asked for, the slant is dropped as a condition rather than
    // the family.
    bool slantExists = std::any_of(table.begin(), table.end(),
                                   [&](const FontFace& other) { return inFamily(other) && other.italic == italic; });
    const FontFace* best = nullptr;
    int bestDistance = 0;
    for (const FontFace& other : table) {
        if (!inFamily(other) || (slantExists && other.italic != italic)) continue;
        // Distance counts steps in the order of FontWeight, so inserting or moving an enumerator
        // changes the choices. For the monospaced system font in light italic, the slanted faces
        // are regular, 1 step away, and bold, 4 away, so regular italic wins.
        int distance = std::abs(static_cast<int>(other.weight) - static_cast<int>(weight));
        // Strictly less keeps the earlier row on a tie: Helvetica Neue at semibold is 1 step from
        // medium and 1 from bold, and medium stands first.
        if (!best || distance < bestDistance) {
            best = &other;
            bestDistance = distance;
        }
    }
    // A family without rows in the table gives the face back unchanged.
    return best ? *best : face;
}

// Only the weight carries over. Bold and heavy both land on semibold, the heaviest PingFang SC
// face here.
FontFace chineseFace(const FontFace& face) { return variant(table[chineseRegular], face.weight, false); }

SizedFont notesFont(std::optional<int64_t> paragraphStyle) {
    // Body text, without a style, matches the last row; a stored kind with no row leaves the loop
    // and gets that same row.
    for (const StyleLook& look : looks)
        if (look.paragraphStyle == paragraphStyle) return {table[indexOf(look.face)], look.size};
    return {table[indexOf(looks.back().face)], looks.back().size};
}

}  // namespace velloran::FontCatalogue
