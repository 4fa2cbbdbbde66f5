/*
 * Cuts a reported style name down to its first part and looks it up, byte for byte, in fixed lists
 * of names.
 */
#include "EditorLogic/ParagraphStyleName.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Platform/Unicode.h"

namespace velloran::ParagraphStyleName {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 6> headingStyles = {{
    {"标题", 1}, {"Title", 1}, {"小标题", 2}, {"Heading", 2}, {"副标题", 3}, {"Subheading", 3}}};

}  // namespace

std::string normalized(std::string_view name) {
    // A comma that is not found gives npos, the largest value, so the minimum is the earlier
    // comma, or the whole name is kept when there is none.
    const size_t comma = std::min(name.find(','), name.find("\uFF0C"));
    return Unicode::trimWhiteSpace(name.substr(0, comma));
}

bool isHeading(std::string_view name) { return headingLevel(name).has_value(); }

bool isMonospaced(std::string_view name) {
    return std::find(monospaced.begin(), monospaced.end(), normalized(name)) != monospaced.end();
}

std::optional<int> headingLevel(std::string_view name) {
    const std::string style = normalized(name);
    for (const auto& [heading, level] : headingStyles)
        if (style == heading) return level;
    return std::nullopt;
}

}  // namespace velloran::ParagraphStyleName
