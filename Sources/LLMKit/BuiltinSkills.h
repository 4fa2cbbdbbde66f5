#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/Skill.h"

namespace velloran {

// One skill document that ships with the application.
struct BuiltinSkillFile {
    std::string name;      // the file name without its extension; also the skill's name
    std::string markdown;  // the whole file text
    Skill skill;

    bool operator==(const BuiltinSkillFile&) const = default;
};

namespace BuiltinSkills {

// The ".md" files of the "BuiltinSkills" folder of the module's resource bundle, read once per process
// and ordered by name.
const std::vector<BuiltinSkillFile>& files();
std::optional<BuiltinSkillFile> file(std::string_view name);
std::optional<Skill> skill(std::string_view name);

// Reads the skill documents of a bundle; unreadable and non-UTF-8 files are left out.
std::vector<BuiltinSkillFile> load(const std::filesystem::path& bundle);

}  // namespace BuiltinSkills

}  // namespace velloran
