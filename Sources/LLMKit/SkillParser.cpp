#include "LLMKit/SkillParser.h"

#include <vector>

#include "Platform/Unicode.h"

namespace velloran::SkillParser {

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// n breaks give n + 1 lines; a carriage return followed by a line feed is one break.
std::vector<std::string> lines(std::string_view text) {
    std::u32string points = Unicode::codePoints(text);
    std::vector<std::string> out(1);
    for (size_t i = 0; i < points.size(); ++i) {
        char32_t c = points[i];
        if (!isLineBreak(c)) {
            Unicode::appendCodePoint(out.back(), c);
            continue;
        }
        if (c == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
        out.emplace_back();
    }
    return out;
}

void apply(Skill& skill, const std::string& line) {
    std::string trimmed = Unicode::trimSpace(line);
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) return;
    std::string key = Unicode::trimSpace(std::string_view(trimmed).substr(0, colon));
    std::string value = Unicode::trimSpace(std::string_view(trimmed).substr(colon + 1));
    if (key == "description") {
        skill.description = value;
    } else if (key == "model") {
        if (!value.empty()) skill.model = value;
    } else if (key == "output") {
        if (value == "json" || value == "markdown") skill.output = value;
    } else if (key == "presentation") {
        if (value == "edit" || value == "standalone" || value == "automatic") skill.presentation = value;
    }
}

}  // namespace

Skill parse(const std::string& name, std::string_view markdown) {
    Skill skill{name, "", "default", "markdown", "", std::nullopt, std::nullopt, "automatic"};
    std::vector<std::string> all = lines(markdown);
    size_t start = 0;
    if (Unicode::trimSpace(all[0]).starts_with("# ")) start = 1;
    while (start < all.size() && Unicode::trimWhiteSpace(all[start]).empty()) ++start;
    if (start == all.size()) return skill;

    size_t bodyStart = start;
    if (Unicode::trimSpace(all[start]) == "---") {
        size_t line = start + 1;
        for (; line < all.size() && Unicode::trimSpace(all[line]) != "---"; ++line) apply(skill, all[line]);
        bodyStart = line < all.size() ? line + 1 : all.size();
    }
    std::string body;
    for (size_t line = bodyStart; line < all.size(); ++line) {
        if (line > bodyStart) body += '\n';
        body += all[line];
    }
    skill.instructions = Unicode::trimWhiteSpace(body);
    return skill;
}

}  // namespace velloran::SkillParser
