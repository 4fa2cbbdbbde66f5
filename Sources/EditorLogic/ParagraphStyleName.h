#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velloran::ParagraphStyleName {

// A paragraph style name as Notes reports it ("标题，加粗", "Heading, Bold"): its first part, before the
// first comma of either width, trimmed.
std::string normalized(std::string_view name);

// Whether the normalised name is one of the heading styles: "标题", "小标题", "副标题", "Title",
// "Heading" or "Subheading", letter case included.
bool isHeading(std::string_view name);

// The names of the monospaced style, in a Chinese or an English Notes of any version; Notes' Format
// menu item carries the same.
inline constexpr std::array<std::string_view, 4> monospaced = {"等宽样式", "固定宽度", "Monostyled", "Monospaced"};

// Whether the normalised name is one of the monospaced names, letter case included.
bool isMonospaced(std::string_view name);

// The outline level of a heading style: 1 for "标题" / "Title", 2 for "小标题" / "Heading", 3 for
// "副标题" / "Subheading"; none for any other name.
std::optional<int> headingLevel(std::string_view name);

}  // namespace velloran::ParagraphStyleName
