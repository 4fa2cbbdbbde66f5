#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velloran {

// A skill offered for the selected text.
struct SelectionSkill {
    std::string name;         // also the key it is run by
    std::string description;  // one line for the menu; may be empty
    std::string presentation;  // "edit", "automatic" or another word: how its result is shown

    bool operator==(const SelectionSkill&) const = default;
};

// How the editor lists and runs skills without reaching the model itself. Both calls block (a run
// waits for the model) and are made off the main thread; failures are VelloranError.
class SelectionSkillProvider {
public:
    struct Output {
        std::string text;
        std::string presentation;
        bool operator==(const Output&) const = default;
    };

    virtual ~SelectionSkillProvider() = default;
    // The skills usable on a selection, in the order to list them.
    virtual std::vector<SelectionSkill> skills() = 0;
    virtual Output run(const std::string& skill, const std::string& selection, const std::string& noteUUID) = 0;
};

}  // namespace velloran
