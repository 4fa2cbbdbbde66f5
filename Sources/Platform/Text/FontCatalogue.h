#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velloran {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy };

// One face of a font family, named as the accessibility font attribute names it.
struct FontFace {
    std::string_view name;    // PostScript name, "PingFangSC-Semibold"
    std::string_view family;  // "PingFang SC"
    FontWeight weight = FontWeight::regular;
    bool italic = false;
    bool monospaced = false;

    bool operator==(const FontFace&) const = default;
};

// A face at a size: what a run of text is shown in.
struct SizedFont {
    FontFace face;
    double size = 0;  // points

    bool operator==(const SizedFont&) const = default;
};

// The fonts of the Notes editor and of the pasteboards, from one static table: the system faces, the
// faces Notes shows text in, and the common faces other applications paste. The desktop session shows
// note text in them, and the editor layer judges a run's weight and slant by the font it reports.
namespace FontCatalogue {

std::span<const FontFace> faces();
// The face of that exact name, when the table has it.
std::optional<FontFace> face(std::string_view name);

// What the words of a font name say, letter case ignored, for any name, known or not:
// "heavy" or "black" heavy, "semibold" semibold, "bold" or "emphasized" bold, "medium" medium, "light"
// light, else regular.
FontWeight weightFromName(std::string_view name);
// "bold", "emphasized", "semibold" or "heavy".
bool nameSaysBold(std::string_view name);
// "italic" or "oblique".
bool nameSaysItalic(std::string_view name);
// A known face by the table; another name when it names a monospaced family ("Mono", "Menlo",
// "Courier", "Monaco", "Consolas").
bool isMonospaced(std::string_view name);

FontFace systemFont(FontWeight weight, bool italic = false);
FontFace monospacedSystemFont(FontWeight weight, bool italic = false);
// The face of that name, or else the system font of the weight and slant its name says.
FontFace resolve(std::string_view name);
// The face of the same family nearest to the weight, with the slant when the family has it (Chinese
// faces have none, so they stay upright).
FontFace variant(const FontFace& face, FontWeight weight, bool italic);
// The face Chinese text of a face is drawn in: PingFang SC at the nearest weight.
FontFace chineseFace(const FontFace& face);

// The font Notes shows a paragraph style in (a StoredStyle kind; any other kind, or none, is body
// text). The store reader judges unstyled bold lines as headings by the title and heading sizes.
SizedFont notesFont(std::optional<int64_t> paragraphStyle);

}  // namespace FontCatalogue
}  // namespace velloran
