#include "EditorLogic/ParagraphStyleName.h"

#include <algorithm>
#include <array>

#include "Platform/Unicode.h"

namespace velloran::ParagraphStyleName {

namespace {

constexpr std::array<std::string_view, 6> headingStyles = {"标题", "小标题", "副标题", "Title", "Heading", "Subheading"};

}  // namespace

std::string normalized(std::string_view name) {
    const size_t comma = std::min(name.find(','), name.find("\uFF0C"));
    return Unicode::trimWhiteSpace(name.substr(0, comma));
}

bool isHeading(std::string_view name) {
    return std::ranges::find(headingStyles, normalized(name)) != headingStyles.end();
}

}  // namespace velloran::ParagraphStyleName
