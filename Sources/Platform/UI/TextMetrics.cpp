/*
 * Estimates text widths from two fixed character widths instead of real glyphs, and shortens or
 * wraps text by them. The fitting, wrapping and line-counting functions all rest on the same
 * per-character advance, so a field's line count and its caret places agree. Lengths are cut by
 * character, while wrapped lines are measured in UTF-16 units.
 */
#include "Platform/UI/TextMetrics.h"

#include <limits>

#include "Platform/Unicode.h"

namespace velloran::TextMetrics {

namespace {

double advance(char32_t c, const ViewFont& font) { return font.size * (Unicode::isWide(c) ? 1.0 : 0.6); }

}  // namespace

double width(std::string_view title, const ViewFont& font) {
    double width = 0;
    for (char32_t c : Unicode::codePoints(title)) width += advance(c, font);
    return width;
}

std::string fittedKeepingEnd(const std::string& text, const ViewFont& font, double room) {
    if (width(text, font) <= room) return text;
    auto characters = Unicode::graphemes(text);
    auto joined = [&](size_t from, size_t to) {
        std::string out;
        for (size_t at = from; at < to; ++at) out += characters[at];
        return out;
    };
    // The end as long as the start, or one shorter: names that differ at either end stay apart.
    for (size_t kept = characters.size(); kept-- > 0;) {
        // The odd character goes to the start: with 5 kept, tail is 2 and the head 3.
        size_t tail = kept / 2;
        auto shown = joined(0, kept - tail) + "…" + joined(characters.size() - tail, characters.size());
        if (width(shown, font) <= room) return shown;
    }
    // Reached when not even "…" alone fits, so the result can be wider than the room.
    return "…";
}

std::string fitted(const std::string& text, const ViewFont& font, double room) {
    if (width(text, font) <= room) return text;
    size_t count = Unicode::characterCount(text);
    while (count > 0 && width(Unicode::firstCharacters(text, count) + "…", font) > room) --count;
    auto kept = Unicode::firstCharacters(text, count);
    // "…" after the last word, not after the blank that ends it.
    while (kept.ends_with(' ')) kept.pop_back();
    return kept + "…";
}

std::vector<WrappedLine> wrappedLineList(std::u16string_view text, const ViewFont& font, double lineWidth) {
    std::vector<WrappedLine> lines{{0, {0}}};
    double used = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t c = text[at];
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            units = 2;
        }
        at += units;
        if (c == U'\n') {
            lines.push_back({static_cast<int64_t>(at), {0}});
            used = 0;
            continue;
        }
        double wide = advance(c, font);
        // A line takes at least one character however narrow the width, or the loop would add
        // empty lines. At size 10 and width 13, "abc" breaks before c, since 12 + 6 passes 13: the
        // lines start at 0 and 2.
        if (used > 0 && used + wide > lineWidth) {
            lines.push_back({static_cast<int64_t>(at - units), {0}});
            used = 0;
        }
        used += wide;
        // No caret stands inside a character.
        if (units == 2) lines.back().carets.push_back(std::numeric_limits<double>::infinity());
        // A line feed adds no entry, so a line's last caret stands before it.
        lines.back().carets.push_back(used);
    }
    return lines;
}

int64_t wrappedLines(std::string_view text, const ViewFont& font, double lineWidth) {
    return static_cast<int64_t>(wrappedLineList(Unicode::toUTF16(text), font, lineWidth).size());
}

}  // namespace velloran::TextMetrics
