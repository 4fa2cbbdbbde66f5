#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// Where an insertion goes in the note body. A section is named by its heading's text, optionally after
// "#" characters that fix its level ("## Plan").
struct AfterSectionPosition {  // at the end of the section under the heading
    std::string heading;
    bool operator==(const AfterSectionPosition&) const = default;
};
struct ReplaceSectionPosition {  // in place of the heading and its section
    std::string heading;
    bool operator==(const ReplaceSectionPosition&) const = default;
};
struct CaretPosition {  // in place of the selection, at the caret when nothing is selected
    bool operator==(const CaretPosition&) const = default;
};
struct EndPosition {  // at the end of the body
    bool operator==(const EndPosition&) const = default;
};
using InsertPosition = std::variant<AfterSectionPosition, ReplaceSectionPosition, CaretPosition, EndPosition>;

// One heading line of the body: level 1 for a title, 2 for a heading, 3 for a subheading.
struct EditorHeading {
    std::string title;
    int64_t level = 0;
    UTF16Range range;  // of the heading's line in the body

    bool operator==(const EditorHeading&) const = default;
};

namespace InsertionPlan {

// A section as a caller names it ("## Plan"): the title, and the level when "#" characters gave one.
struct SectionName {
    std::string title;
    std::optional<int64_t> level;
};
SectionName sectionName(std::string_view text);

// The range of the body (`length` UTF-16 units) that an insertion at `position` replaces, given the
// selection and the body's headings in text order. Nothing when the selection lies outside the body,
// or when the named heading is missing or not unique: a section write never guesses.
std::optional<UTF16Range> range(const InsertPosition& position, UTF16Range selection, UTF16Offset length,
                                 const std::vector<EditorHeading>& headings);

}  // namespace InsertionPlan

}  // namespace velloran
