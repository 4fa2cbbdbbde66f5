#pragma once

#include <string>

namespace velloran {

// A skill the editor offers for selected text.
struct SelectionSkillInfo {
    std::string name;
    std::string description;
    std::string presentation;  // "edit", "standalone" or "automatic": how the editor shows the answer

    bool operator==(const SelectionSkillInfo&) const = default;
};

// The answer of a skill run on selected text.
struct SelectionSkillOutput {
    std::string text;          // trimmed
    std::string presentation;  // the skill's, unchanged

    bool operator==(const SelectionSkillOutput&) const = default;
};

}  // namespace velloran
