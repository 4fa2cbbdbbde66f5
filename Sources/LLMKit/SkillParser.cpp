/*
 * Splits a skill document into title, front matter and body, and builds a Skill from them. Both
 * parse and unusedFrontMatter go through split and applyField: the first keeps the values and
 * drops the complaints, the second keeps the complaints and drops the values. What is reported as
 * unused therefore follows the same rules as what is used.
 */
#include "LLMKit/SkillParser.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Unicode.h"

namespace velloran::SkillParser {

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// n breaks give n + 1 lines; a carriage return followed by a line feed is one break.
std::vector<std::string> lines(std::string_view text) {
    // Breaks are looked for in code points because some of them take several bytes in UTF-8.
    std::u32string points = Unicode::codePoints(text);
    // Starts with one empty line, so even empty text gives a line and split may look at the first
    // one.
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

bool isDelimiter(std::string_view line) { return Unicode::trimSpace(line) == "---"; }

// A front-matter line split at its first colon, both sides trimmed; none without a colon.
std::optional<std::pair<std::string, std::string>> keyAndValue(std::string_view line) {
    std::string trimmed = Unicode::trimSpace(line);
    // Only the first colon divides, so "description: a: b" has the value "a: b".
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::pair{Unicode::trimSpace(std::string_view(trimmed).substr(0, colon)),
                     Unicode::trimSpace(std::string_view(trimmed).substr(colon + 1))};
}

// Sets what the line gives; what it would have given, when the line is not taken.
std::optional<std::string> applyField(Skill& skill, const std::string& line) {
    std::string trimmed = Unicode::trimSpace(line);
    if (trimmed.empty() || isDelimiter(trimmed)) return std::nullopt;
    auto field = keyAndValue(trimmed);
    if (!field) return "“" + trimmed + "”不是“键: 值”的写法，没有用上";
    const auto& [key, value] = *field;
    if (key == "description") {
        skill.description = value;
    } else if (key == "model") {
        // An empty model leaves the earlier value, at first "default", whereas an empty
        // description is taken as it is.
        if (!value.empty()) skill.model = value;
    } else if (key == "output") {
        // Compared exactly, so "JSON" is turned down and the earlier output stands.
        if (value != "json" && value != "markdown") return "output 只能是 markdown 或 json（收到“" + value + "”），没有用上";
        skill.output = value;
    } else if (key == "presentation") {
        if (value != "edit" && value != "standalone" && value != "automatic")
            return "presentation 只能是 edit、standalone 或 automatic（收到“" + value + "”），没有用上";
        skill.presentation = value;
    } else {
        return "不认识的键“" + key + "”，没有用上（只认 description、model、output、presentation）";
    }
    return std::nullopt;
}

Skill defaults(const std::string& name) {
    return {name, "", "default", "markdown", "", std::nullopt, std::nullopt, "automatic"};
}

}  // namespace

Parts split(std::string_view markdown) {
    std::vector<std::string> all = lines(markdown);
    size_t start = Unicode::trimSpace(all[0]).starts_with("# ") ? 1 : 0;
    while (start < all.size() && Unicode::trimWhiteSpace(all[start]).empty()) ++start;
    // Without an opening delimiter this stays equal to `start`, which makes the front matter
    // empty.
    size_t bodyStart = start;
    if (start < all.size() && isDelimiter(all[start])) {
        size_t closing = start + 1;
        while (closing < all.size() && !isDelimiter(all[closing])) ++closing;
        // For the lines "# T", "", "---", "model: x", "---", "do", `start` is 2, `closing` 4 and
        // the body begins at 5. With no closing delimiter `closing` is the line count, and the
        // minimum keeps the index in range, leaving the body empty.
        bodyStart = std::min(closing + 1, all.size());
    }
    // Lines are moved out, not copied; the three ranges do not overlap, so each line is moved
    // once.
    auto at = [&](size_t line) { return std::make_move_iterator(all.begin() + static_cast<ptrdiff_t>(line)); };
    return {{at(0), at(start)}, {at(start), at(bodyStart)}, {at(bodyStart), at(all.size())}};
}

Skill parse(const std::string& name, std::string_view markdown) {
    Skill skill = defaults(name);
    Parts parts = split(markdown);
    // The complaint is ignored on purpose here: a line that cannot be used leaves the defaults and
    // does not stop the parsing.
    for (const auto& line : parts.frontMatter) applyField(skill, line);
    std::string body;
    for (size_t line = 0; line < parts.body.size(); ++line) {
        // Lines are joined with a plain line feed, whichever break the document used.
        if (line > 0) body += '\n';
        body += parts.body[line];
    }
    skill.instructions = Unicode::trimWhiteSpace(body);
    return skill;
}

std::vector<std::string> unusedFrontMatter(std::string_view markdown) {
    Parts parts = split(markdown);
    // Unclosed, the instructions were read as front matter too: that is what to mend, not their lines.
    bool closed = parts.frontMatter.size() >= 2 && isDelimiter(parts.frontMatter.back());
    if (!parts.frontMatter.empty() && !closed) return {"开头的“---”后面没有收尾的“---”，整篇都当成了开头，指令是空的"};
    // Only a target for applyField; its values are not read.
    Skill skill = defaults("");
    std::vector<std::string> unused;
    // Each key's value as last taken: a later line of the key replaces it.
    std::map<std::string, std::string> taken;
    for (const auto& line : parts.frontMatter) {
        if (auto problem = applyField(skill, line)) {
            unused.push_back(std::move(*problem));
            continue;
        }
        auto field = keyAndValue(line);
        // A blank line or a delimiter; an empty model keeps what stands.
        if (!field || (field->first == "model" && field->second.empty())) continue;
        const auto& [key, value] = *field;
        // "model: a" followed by "model: b" reports a; the same value written twice is no loss and
        // is not reported.
        if (auto earlier = taken.find(key); earlier != taken.end() && earlier->second != value)
            unused.push_back(key + " 写了不止一次：前面的“" + earlier->second + "”没有用上，用的是后面的“" + value + "”");
        taken[key] = value;
    }
    return unused;
}

bool namesSetting(std::string_view line) {
    // Only the key counts: a line with a known key and an unusable value still names a setting.
    auto field = keyAndValue(line);
    if (!field) return false;
    const std::string& key = field->first;
    return key == "description" || key == "model" || key == "output" || key == "presentation";
}

}  // namespace velloran::SkillParser
