/*
 * Gives a heading to one skill, and only for markdown output.
 */
#include "LLMKit/Skill.h"

namespace velloran {

std::optional<std::string> Skill::writeHeading() const {
    if (output == "markdown" && name == "口述日记整理") return "整理版";
    return std::nullopt;
}

}  // namespace velloran
