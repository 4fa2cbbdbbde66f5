#include "EditorKit/SkillResultPanel.h"

#include "EditorKit/PanelPlacement.h"
#include "EditorLogic/TextDiff.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextMetrics.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr double skillCornerRadius = 10;
constexpr double skillInset = 14;
constexpr double titleTop = 12;
constexpr double titleHeight = 18;
constexpr double bodyTop = 38;
constexpr double bodyHeight = 176;
constexpr double buttonHeight = 24;
constexpr double buttonBottom = 10;
constexpr double buttonSpacing = 6;
constexpr double bezelPadding = 24;
const ViewFont baseFont{.size = 13};

constexpr SkillResultPanel::Action closeAction{"close", "关闭"};
const std::vector<SkillResultPanel::Action> closeOnly{closeAction};
const std::vector<SkillResultPanel::Action> resultActions{
    {"replace", "替换原文"}, {"below", "插到下方"}, {"copy", "复制"}, closeAction};

ViewNode plainBody(std::string text) {
    auto body = View::text(std::move(text), {"wrapping"});
    body.font = baseFont;
    return body;
}

// The result as a change of the original, span by span.
ViewNode diffBody(const std::string& original, const std::string& result) {
    auto body = plainBody({});
    body.foreground = SystemColors::label;
    int64_t at = 0;
    for (const auto& span : TextDiff::diff(original, result)) {
        auto length = static_cast<int64_t>(Unicode::utf16Length(span.text));
        ViewRun run{.range = {at, length}};
        switch (span.kind) {
            case DiffSpan::Kind::same:
                break;
            case DiffSpan::Kind::removed:
                run.foreground = SystemColors::red;
                run.strike = true;
                break;
            case DiffSpan::Kind::added:
                run.foreground = SystemColors::green;
                run.background = SystemColors::faintGreen;
                break;
        }
        if (span.kind != DiffSpan::Kind::same) body.runs.push_back(std::move(run));
        body.title += span.text;
        at += length;
    }
    return body;
}

}  // namespace

SkillResultPanel::SkillResultPanel(UIApplication& ui, std::shared_ptr<Screens> screens)
    : panel_(std::make_shared<PassivePanel>(UIRect{0, 0, width, height}, PassivePanel::floatingStyle)), screens_(std::move(screens)) {
    ui.addPanel(panel_);
}

void SkillResultPanel::showLoading(const std::string& skill, const SessionRect& near) {
    layout("正在执行「" + skill + "」…", View::text("模型返回前可以继续编辑；点「关闭」放弃这次结果。", {"wrapping"}), closeOnly,
           near);
}

void SkillResultPanel::showResult(const std::string& skill, const std::string& original, const std::string& result,
                                  bool diff, const SessionRect& near) {
    if (diff) {
        layout("「" + skill + "」的修改", diffBody(original, result), resultActions, near);
    } else {
        auto body = plainBody(result);
        body.foreground = SystemColors::label;
        layout("「" + skill + "」的结果", std::move(body), resultActions, near);
    }
}

void SkillResultPanel::showFailure(const std::string& message, const SessionRect& near) {
    layout("没有完成", View::text(message, {"wrapping"}), closeOnly, near);
}

void SkillResultPanel::clicked(const std::string& id) {
    if (id == "replace" || id == "below" || id == "copy") {
        auto apply = id == "replace" ? SkillApply::replace : id == "below" ? SkillApply::below : SkillApply::copy;
        if (onApply) onApply(apply);
        return;
    }
    if (onClose) onClose();
}

void SkillResultPanel::layout(std::string title, ViewNode body, const std::vector<Action>& actions,
                              const SessionRect& near) {
    constexpr double innerWidth = width - 2 * skillInset;
    auto titleLabel = View::text(std::move(title));
    titleLabel.frame = UIRect{skillInset, titleTop, innerWidth, titleHeight};
    titleLabel.font = ViewFont{.size = 13, .bold = true};

    body.frame = UIRect{0, 0, innerWidth, bodyHeight};
    auto scroll = View::scroll(std::move(body));
    scroll.frame = UIRect{skillInset, bodyTop, innerWidth, bodyHeight};

    std::vector<ViewNode> children{std::move(titleLabel), std::move(scroll)};
    buttons_.clear();
    std::vector<ViewNode> buttonNodes;
    double right = width - skillInset;
    // Laid out from the right, so that 关闭 always ends at the same place.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        auto [id, buttonTitle] = *action;
        std::weak_ptr<SkillResultPanel*> weak = self_;
        auto button = View::button(std::string(buttonTitle), [weak, id = std::string(id)] {
            if (auto self = weak.lock()) (*self)->clicked(id);
        });
        button.identifier = id;
        button.acceptsFirstClick = true;
        double buttonWidth = TextMetrics::width(buttonTitle, baseFont) + bezelPadding;
        button.frame = UIRect{right - buttonWidth, height - buttonBottom - buttonHeight, buttonWidth, buttonHeight};
        right -= buttonWidth + buttonSpacing;
        buttonNodes.insert(buttonNodes.begin(), std::move(button));
        buttons_.insert(buttons_.begin(), {std::string(id), std::string(buttonTitle)});
    }
    for (auto& button : buttonNodes) children.push_back(std::move(button));
    auto content = View::view({0, 0, width, height}, std::move(children));
    PanelChrome::decorate(content, skillCornerRadius);
    panel_->setContent([content = std::move(content)] { return content; });

    UIRect frame;
    try {
        frame = PanelPlacement::besideSelection(near, screens_->screens(), {width, height}, gap);
    } catch (const VelloranError&) {
        return;  // no screen: nothing to show it on
    }
    panel_->setFrame(frame);
    panel_->orderFront();
}

}  // namespace velloran
