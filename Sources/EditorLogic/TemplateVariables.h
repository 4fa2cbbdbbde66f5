#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"

namespace velloran {

// Values of template placeholders by name; names are case-sensitive.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

struct ExpandedTemplate {
    std::string text;
    std::optional<int64_t> cursorUTF16;  // where the first caret marker stood in `text`

    bool operator==(const ExpandedTemplate&) const = default;
};

// Placeholders in template text: "{{", a name of ASCII letters, digits, "_", "." and "-", and "}}".
// "{{cursor}}" marks where the caret goes.
namespace TemplateVariables {

inline constexpr std::string_view cursorName = "cursor";
inline constexpr std::string_view cursorMarker = "{{cursor}}";

struct Placeholder {
    size_t start = 0;  // byte offsets in the UTF-8 text
    size_t end = 0;
    std::string_view name;
};

// The placeholders of a text, left to right, without overlap.
std::vector<Placeholder> placeholders(std::string_view text);

// The text with each placeholder that has a value replaced by it, other names left as written, in one
// pass: a value is never expanded again. Each caret marker is reported with its UTF-16 offset in the
// result, then kept or dropped as `keepCursor` says.
std::string fill(std::string_view text, const TemplateValues& values, bool keepCursor,
                 const std::function<void(int64_t)>& cursor = {});

// "date", "time", "datetime", "weekday" and "clipboard" at `date` in the time zone named by its
// identifier ("Asia/Shanghai"), written the Chinese way. An empty date format means "yyyy-MM-dd".
TemplateValues values(Date date, std::string_view dateFormat, std::string_view clipboard, std::string_view timeZone);

// The identifier of the time zone this process runs in ("Asia/Shanghai"), for `values`.
std::string localTimeZone();

// `fill` with the caret markers dropped, and the offset of the first one.
ExpandedTemplate expand(std::string_view text, const TemplateValues& values);

}  // namespace TemplateVariables

}  // namespace velloran
