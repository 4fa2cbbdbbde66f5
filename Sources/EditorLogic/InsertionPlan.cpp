/*
 * Works out which range of the note body an insertion replaces. range() checks the selection, then
 * resolves the position; the two section positions go through section(), which uses sectionName()
 * to split the caller's name and looks it up among the headings.
 */
#include "EditorLogic/InsertionPlan.h"

#include <string_view>

#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::InsertionPlan {

namespace {

// The heading the text names and the end of its section: the next heading of the same or a higher rank,
// or the end of the body.
std::optional<UTF16Range> section(std::string_view name, UTF16Offset length, const std::vector<EditorHeading>& headings) {
    const auto wanted = sectionName(name);
    const EditorHeading* found = nullptr;
    for (const auto& heading : headings) {
        if (heading.title != wanted.title) continue;
        if (wanted.level && heading.level != *wanted.level) continue;
        // A second match gives up: "Plan" fails when it exists at levels 1 and 2, while "## Plan"
        // still finds one.
        if (found) return std::nullopt;
        found = &heading;
    }
    if (!found) return std::nullopt;
    const UTF16Offset start = found->range.location;
    UTF16Offset end = length;
    for (const auto& heading : headings) {
        // Deeper headings stay inside: with level 2 at 10, level 3 at 30 and level 2 at 50, the
        // section is 10 to 50. Taking the first match relies on text order.
        if (heading.range.location > start && heading.level <= found->level) {
            end = heading.range.location;
            break;
        }
    }
    if (start < 0_u16 || end < start || end > length) return std::nullopt;
    return UTF16Range{start, end - start};
}

}  // namespace

SectionName sectionName(std::string_view text) {
    std::string trimmed = Unicode::trimWhiteSpace(text);
    const size_t hashes = trimmed.find_first_not_of('#');
    const size_t count = hashes == std::string::npos ? trimmed.size() : hashes;
    if (count == 0) return {std::move(trimmed), std::nullopt};
    // No blank is needed after the "#" characters: "##Plan" also gives "Plan" at level 2.
    return {Unicode::trimSpace(std::string_view(trimmed).substr(count)), static_cast<int64_t>(count)};
}

std::optional<UTF16Range> range(const InsertPosition& position, UTF16Range selection, UTF16Offset length,
                                 const std::vector<EditorHeading>& headings) {
    // Checked for every position, even those that ignore the selection. Subtracting avoids
    // overflow in location plus length.
    if (selection.location < 0_u16 || selection.length < 0_u16 || selection.location > length ||
        selection.length > length - selection.location)
        return std::nullopt;
    return std::visit(
        overloaded{
            [&](const AfterSectionPosition& p) -> std::optional<UTF16Range> {
                auto s = section(p.heading, length, headings);
                if (!s) return std::nullopt;
                return UTF16Range{s->end(), 0_u16};
            },
            [&](const ReplaceSectionPosition& p) { return section(p.heading, length, headings); },
            [&](const CaretPosition&) -> std::optional<UTF16Range> { return selection; },
            [&](const EndPosition&) -> std::optional<UTF16Range> { return UTF16Range{length, 0_u16}; },
        },
        position);
}

}  // namespace velloran::InsertionPlan
