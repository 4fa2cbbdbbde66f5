#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// The slash and the filter typed after it, right before the caret: what opens and filters the slash menu.
struct SlashQuery {
    UTF16Range range;    // the slash and the filter, in the line; it ends at the caret
    std::string filter;  // possibly empty

    // `line` is the caret's line without its line break, `caret` an offset in it. The slash must open the
    // line or follow a space or a tab, and the filter holds no white space and no further slash.
    static std::optional<SlashQuery> match(std::string_view line, int64_t caret);

    bool operator==(const SlashQuery&) const = default;
};

}  // namespace velloran
