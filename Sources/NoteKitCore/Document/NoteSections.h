#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

// A heading line as a caller typed it: "## Intro" or just "Intro".
struct ParsedHeading {
    std::optional<int64_t> level;  // 1 to 6, absent when the line names only a title
    std::string text;

    bool operator==(const ParsedHeading&) const = default;
};

// Block indices [start, end) of a section: its heading up to the next heading of the same or a
// higher rank, or the end of the note.
struct SectionBounds {
    size_t start;
    size_t end;

    bool operator==(const SectionBounds&) const = default;
};

// Sections of a note, named by heading lines.
namespace NoteSections {

// Absent for a blank line and for one of heading marks alone.
std::optional<ParsedHeading> parsedHeading(std::string_view line);

// The first section whose heading the line names.
std::optional<SectionBounds> bounds(const Blocks& in, std::string_view heading);

// The blocks without the sections named; each line is looked up in what the previous ones left.
Blocks removing(const std::vector<std::string>& headings, const Blocks& from);

// The blocks of a new section from its Markdown body, with a heading in front unless the body
// already starts with the heading the line names.
Blocks sectionBlocks(std::string_view heading, std::string_view markdown, std::optional<int64_t> existingLevel);

// The HTML note document with the fragment added at the end of its body.
std::string appending(std::string_view fragment, std::string_view to);

}  // namespace NoteSections
}  // namespace velloran
