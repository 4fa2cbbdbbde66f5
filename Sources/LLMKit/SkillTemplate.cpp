/*
 * Fills placeholders in one pass from left to right, copying the text between them in whole
 * stretches, and formats the dates and note texts that can serve as values.
 */
#include "LLMKit/SkillTemplate.h"

#include <fmt/format.h>

#include "Platform/Unicode.h"

namespace velloran::SkillTemplate {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The end of a placeholder that starts at `at`, or npos when none starts there.
size_t placeholderEnd(std::string_view text, size_t at) {
    if (text.substr(at, 2) != "{{") return std::string_view::npos;
    size_t end = at + 2;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    if (end == at + 2 || text.substr(end, 2) != "}}") return std::string_view::npos;
    return end + 2;
}

}  // namespace

std::string render(std::string_view text, const std::map<std::string, std::string>& values) {
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
        size_t end = placeholderEnd(text, at);
        if (end == std::string_view::npos) {
            // One byte on, not two: in "{{{a}}" the try at 0 fails, the one at 1 matches, and the
            // first brace stays as text.
            ++at;
            continue;
        }
        // The 4 takes off both pairs of braces: "{{a.b}}" at 0 has its end at 7, so the name is 3
        // bytes from offset 2.
        auto value = values.find(std::string(text.substr(at + 2, end - at - 4)));
        if (value != values.end()) {
            out.append(text.substr(copied, at - copied));
            out += value->second;
            copied = end;
        }
        // With an unknown name `copied` stays behind, so the placeholder goes out unchanged with
        // the next stretch.
        at = end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string stamp(Date date, bool dateOnly) {
    Date::Fields f = date.localFields();
    if (dateOnly) return fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute);
}

std::string noteBlock(std::string_view title, Date created, std::string_view markdown) {
    return std::string(title) + "\n" + stamp(created, false) + "\n" + Unicode::trimWhiteSpace(markdown);
}

}  // namespace velloran::SkillTemplate
