/*
 * Finds, removes and builds the sections of a note, each named by a heading line such as "##
 * Intro". parsedHeading turns the line into a title and perhaps a level, and matches compares that
 * with a heading block; lookup, removal and building all go through these two. Inputs are left as
 * they were and results are new values. appending stands apart and works on HTML text.
 */
#include "NoteKitCore/Document/NoteSections.h"

#include <algorithm>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "Platform/Unicode.h"

namespace velloran::NoteSections {

namespace {

bool matches(const Block& block, const ParsedHeading& heading) {
    const auto* candidate = block.as<HeadingBlock>();
    if (!candidate) return false;
    if (heading.level && *heading.level != candidate->level) return false;
    // Canonical equality lets a title typed with a combining accent match one stored with the
    // composed letter.
    return Unicode::canonicallyEqual(Unicode::trimSpaceAndLines(BlockBuilder::plain(candidate->inlines)), heading.text);
}

}  // namespace

std::optional<ParsedHeading> parsedHeading(std::string_view line) {
    auto trimmed = Unicode::trimSpaceAndLines(line);
    // Heading marks alone name no section: written, they would be the heading's text.
    if (trimmed.find_first_not_of("# \t") == std::string::npos) return std::nullopt;
    if (!trimmed.starts_with('#')) return ParsedHeading{std::nullopt, trimmed};
    // "## Intro" gives level 2 and "Intro"; seven marks are no level, so that whole line becomes
    // the title.
    size_t marks = std::min(trimmed.find_first_not_of('#'), trimmed.size());
    auto rest = Unicode::trimSpace(std::string_view(trimmed).substr(marks));
    if (marks <= 6 && !rest.empty()) return ParsedHeading{static_cast<int64_t>(marks), rest};
    return ParsedHeading{std::nullopt, trimmed};
}

std::optional<SectionBounds> bounds(const Blocks& in, std::string_view heading) {
    auto parsed = parsedHeading(heading);
    if (!parsed) return std::nullopt;
    auto start = std::find_if(in.begin(), in.end(), [&](const Block& block) { return matches(block, *parsed); });
    if (start == in.end()) return std::nullopt;
    int64_t level = start->as<HeadingBlock>()->level;
    // For a level 2 heading, level 3 headings stay inside and the next level 1 or 2 ends the
    // section.
    auto end = std::find_if(start + 1, in.end(), [&](const Block& block) {
        const auto* next = block.as<HeadingBlock>();
        return next && next->level <= level;
    });
    return SectionBounds{static_cast<size_t>(start - in.begin()), static_cast<size_t>(end - in.begin())};
}

Blocks removing(const std::vector<std::string>& headings, const Blocks& from) {
    Blocks out = from;
    // bounds runs again for each line because erasing shifts the indices. Naming a heading twice
    // removes a second section of that name, if one is left.
    for (const auto& heading : headings)
        if (auto section = bounds(out, heading))
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(section->start),
                      out.begin() + static_cast<std::ptrdiff_t>(section->end));
    return out;
}

Blocks sectionBlocks(std::string_view heading, std::string_view markdown, std::optional<int64_t> existingLevel) {
    auto parsed = parsedHeading(heading);
    auto converted = MarkdownParser::blocks(markdown);
    if (!parsed) return converted;
    if (!converted.empty() && matches(converted.front(), *parsed)) return converted;
    // The line's own level wins, then the existing one, then 2.
    int64_t level = std::clamp<int64_t>(parsed->level.value_or(existingLevel.value_or(2)), 1, 6);
    Blocks out{HeadingBlock{level, {TextInline{parsed->text, Style{}}}}};
    if (!Unicode::trimSpaceAndLines(markdown).empty()) out.insert(out.end(), converted.begin(), converted.end());
    return out;
}

std::string appending(std::string_view fragment, std::string_view to) {
    // ASCII lowercasing keeps byte positions, so the index found also fits the original text.
    auto close = Unicode::asciiLowercased(to).find("</body>");
    if (close != std::string::npos)
        return std::string(to.substr(0, close)) + std::string(fragment) + std::string(to.substr(close));
    if (Unicode::trimSpaceAndLines(to).empty()) return "<html><body>" + std::string(fragment) + "</body></html>";
    return std::string(to) + std::string(fragment);
}

}  // namespace velloran::NoteSections
