#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/Skill.h"

// Skill documents: an optional level-one heading on the first line, an optional front matter between
// two "---" lines (description, model, output, presentation), then the instructions.
namespace velloran::SkillParser {

// A document's lines, cut where `parse` cuts them.
struct Parts {
    std::vector<std::string> lead;         // the heading line and the blank lines after it
    std::vector<std::string> frontMatter;  // its "---" lines included; empty without a front matter
    std::vector<std::string> body;
};

Parts split(std::string_view markdown);

// Never fails: any text gives a skill, at worst with the defaults and empty instructions.
Skill parse(const std::string& name, std::string_view markdown);

// What `parse` left unused of the front matter, a sentence each in the user's words (no final "。"): a
// line that is no "key: value", a key it does not know, a value its key does not take, an opening "---"
// never closed. Empty when the front matter was taken whole, or there is none.
std::vector<std::string> unusedFrontMatter(std::string_view markdown);

// Whether the line, as a front-matter line, names one of the keys the front matter takes.
bool namesSetting(std::string_view line);

}  // namespace velloran::SkillParser
