#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/PanelPlacement.h"
#include "EditorKit/PassivePanel.h"
#include "EditorKit/SelectionSkill.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The panel beside the selection that says a skill is running, then shows its result under it, as plain text or
// as a word diff against the selected text, with buttons to replace the selection, insert below, copy
// or close; or says why the skill did not finish. What the buttons do is the runtime's, through
// `onApply` and `onClose`. `near` is always the selection's rectangle in accessibility coordinates.
// Main thread only; the runtime hides the panel by ordering it out.
class SkillResultPanel {
public:
    static constexpr double width = 440;
    static constexpr double height = 260;
    static constexpr double gap = 8;
    static constexpr double progressHeight = 50;  // the strip that says a skill runs

    explicit SkillResultPanel(PanelPlacement& placement);
    SkillResultPanel(const SkillResultPanel&) = delete;
    SkillResultPanel& operator=(const SkillResultPanel&) = delete;

    // A small strip beside the selection, on the given side where the screen has room (PanelPlacement).
    void showLoading(const std::string& skill, const SessionRect& near,
                     PanelPlacement::Side side = PanelPlacement::Side::below);
    // With `diff` the result is drawn as the change from `original`: removed words red and struck
    // through, added ones green.
    void showResult(const std::string& skill, const std::string& original, const std::string& result, bool diff,
                    const SessionRect& near);
    void showFailure(const std::string& message, const SessionRect& near);

    std::function<void(SkillApply)> onApply;
    std::function<void()> onClose;

    const std::shared_ptr<PassivePanel>& panel() const { return panel_; }
    // The buttons of the last show: id and title, left to right.
    const std::vector<std::pair<std::string, std::string>>& buttons() const { return buttons_; }
    // A click on the button of that id: "replace", "below" and "copy" apply, "previousPage" and
    // "nextPage" turn the result's pages, anything else closes.
    void clicked(const std::string& id);

    // A button: its id and title.
    using Action = std::pair<std::string_view, std::string_view>;

private:
    // A result and the page of it shown.
    struct Pages {
        std::string title;
        ViewNode body;
        std::u16string text;
        std::vector<int64_t> starts;  // where each page begins
        size_t page = 0;
    };

    // `near` none: the content changes where the panel stands.
    void layout(std::string title, ViewNode body, const std::vector<Action>& actions,
                const std::optional<SessionRect>& near);
    // The buttons of `actions` in a row whose last ends at `right`, at the height `y`; they become the
    // buttons of this show.
    std::vector<ViewNode> buttonsEndingAt(const std::vector<Action>& actions, double right, double y);
    // The content, `size` large, beside the selection (PanelPlacement), or where it stands.
    void show(std::vector<ViewNode> children, SessionSize size, const std::optional<SessionRect>& near,
              PanelPlacement::Side side);
    void showPaged(std::string title, ViewNode body, const SessionRect& near);
    void layoutPage(const std::optional<SessionRect>& near);

    std::optional<Pages> pages_;

    PanelPlacement& placement_;
    std::shared_ptr<PassivePanel> panel_;
    std::vector<std::pair<std::string, std::string>> buttons_;
    // The drawn buttons may outlive the panel object in the application's list: they hold this weakly.
    std::shared_ptr<SkillResultPanel*> self_ = std::make_shared<SkillResultPanel*>(this);
};

}  // namespace velloran
