#pragma once

#include <string>
#include <string_view>

#include "LLMKit/Skill.h"

// Skill documents: an optional level-one heading on the first line, an optional front matter between
// two "---" lines (description, model, output, presentation), then the instructions.
namespace velloran::SkillParser {

// Never fails: any text gives a skill, at worst with the defaults and empty instructions.
Skill parse(const std::string& name, std::string_view markdown);

}  // namespace velloran::SkillParser
