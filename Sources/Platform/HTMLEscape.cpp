/*
 * Both functions share one pass over the input, byte by byte, so the ampersand that a replacement
 * brings in is not escaped again.
 */
#include "Platform/HTMLEscape.h"

namespace velloran::HTMLEscape {

namespace {

std::string escaped(std::string_view raw, bool quotes) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quotes ? "&quot;" : "\""; break;
            // Bytes of multi-byte UTF-8 characters are 0x80 or above and pass unchanged.
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string text(std::string_view raw) { return escaped(raw, false); }

std::string textAndQuotes(std::string_view raw) { return escaped(raw, true); }

}  // namespace velloran::HTMLEscape
