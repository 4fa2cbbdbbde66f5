#pragma once

#include <string_view>

namespace velloran {

// How a piece of note text is drawn in the session: its size in points (a CSS pixel each on the page),
// weight, slant, and whether in the monospaced face.
struct TextFont {
    double size = 13;
    bool bold = false;
    bool italic = false;
    bool monospaced = false;

    bool operator==(const TextFont&) const = default;
};

// How wide characters are in the faces the session's page draws note text in: the system's Chinese
// sans-serif family, which has proportional Latin letters, and its monospaced sibling, read from the
// font files fontconfig finds for them. A character the face has no glyph for, or a face that is not
// installed, gets an estimate by its East Asian width; the page then draws that glyph from a fallback
// face at the place the layout gives it. Any thread.
namespace FontMetrics {

inline constexpr std::string_view sansFamily = "Noto Sans CJK SC";
inline constexpr std::string_view monospacedFamily = "Noto Sans Mono CJK SC";

// The advance of the character in points. Slanted text is the upright face sheared: as wide.
double advance(char32_t character, const TextFont& font);

}  // namespace FontMetrics
}  // namespace velloran
