#pragma once

#include <string>
#include <string_view>

#include "Platform/Unicode.h"

namespace velloran::SelectionText {

// Text selected in the editor without the marks that stand for attachments (U+FFFC), trimmed.
inline std::string cleaned(std::string_view selection) {
    std::u32string points = Unicode::codePoints(selection);
    std::erase(points, U'\uFFFC');
    return Unicode::trimSpaceAndLines(Unicode::fromCodePoints(points));
}

}  // namespace velloran::SelectionText
