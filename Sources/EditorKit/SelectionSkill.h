#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velloran {

// A skill the selection toolbar offers: run by name on the selected text.
struct SelectionSkill {
    std::string name;
    std::string description;   // one line for the menu; may be empty
    // How a result is shown: "edit" as a change of the selection, "automatic" as one when it looks like a
    // rewrite, anything else as plain text.
    std::string presentation;

    bool operator==(const SelectionSkill&) const = default;
};

// How the user takes a skill's result.
enum class SkillApply { replace, below, copy };

// The skill's answer: its text and the skill's presentation word.
struct SelectionSkillResult {
    std::string text;
    std::string presentation;

    bool operator==(const SelectionSkillResult&) const = default;
};

// How the editor lists and runs skills, without reaching the model itself; the application gives one
// over the note service. Both calls block (a run waits for the model): call them off the main thread.
// Failures are VelloranError. Once `stopped` answers true the editor no longer wants the result, and a
// run gives up soon, with any error.
class SelectionSkillProvider {
public:
    virtual ~SelectionSkillProvider() = default;
    virtual std::vector<SelectionSkill> skills() = 0;
    virtual SelectionSkillResult run(const std::string& skill, const std::string& selection, const std::string& noteUUID,
                                     const std::function<bool()>& stopped) = 0;
};

}  // namespace velloran
