/*
 * Decodes the path one code point at a time and appends either an escape or the original bytes, so
 * other text is never re-encoded.
 */
#include "Platform/ShownPath.h"

#include <fmt/format.h>

#include "Platform/Unicode.h"

namespace velloran {

std::string shownPath(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string shown;
    for (size_t offset = 0; offset < text.size();) {
        auto [point, next] = Unicode::decodeCodePoint(text, offset);
        // Malformed input decodes to U+FFFD, but so does a real U+FFFD in the name; only the
        // latter is spelled EF BF BD. A lone byte 0xFF becomes "\xff".
        bool malformed = point == U'\uFFFD' && text.compare(offset, next - offset, "\xEF\xBF\xBD") != 0;
        if (malformed) {
            for (size_t i = offset; i < next; ++i) shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
        } else if (point == U'\n') {
            shown += "\\n";
        } else if (point == U'\t') {
            shown += "\\t";
        } else if (point == U'\r') {
            shown += "\\r";
        } else if (point < 0x20 || point == 0x7F) {
            shown += fmt::format("\\x{:02x}", static_cast<unsigned>(point));
        } else if ((point >= 0x80 && point < 0xA0) || point == 0x2028 || point == 0x2029) {
            shown += fmt::format("\\u{:04x}", static_cast<unsigned>(point));
        } else {
            shown.append(text, offset, next - offset);
        }
        offset = next;
    }
    return shown;
}

}  // namespace velloran
