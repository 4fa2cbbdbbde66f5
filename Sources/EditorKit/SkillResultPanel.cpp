/*
 * Builds the panel that follows a skill from its running strip to its result or failure. Each
 * state makes its own nodes, lays out a button row and hands both to one final step that sets the
 * content and places the panel. A result is first split into pages, which are kept so that the
 * paging buttons can redraw without a new rectangle. The strip and the failure drop those pages,
 * so paging clicks have nothing to act on there. The remaining clicks go out through the two
 * callbacks.
 */
#include "EditorKit/SkillResultPanel.h"

#include <algorithm>

#include "EditorKit/TextPages.h"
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
// The body ends at 38 + 176 = 214 and the buttons start at 260 - 10 - 24 = 226, which leaves 12
// between them.
constexpr double bodyHeight = 176;
constexpr double buttonHeight = 24;
constexpr double buttonBottom = 10;
constexpr double buttonSpacing = 6;
constexpr double bezelPadding = 24;
constexpr double progressTitleTop = 7;
constexpr double progressHintHeight = 16;
const ViewFont baseFont{.size = 13};

constexpr SkillResultPanel::Action closeAction{"close", "关闭"};
const std::vector<SkillResultPanel::Action> closeOnly{closeAction};
// Listed from left to right, with close last because the row is laid out from its right end.
const std::vector<SkillResultPanel::Action> resultActions{
    {"replace", "替换原文"}, {"below", "插到下方"}, {"copy", "复制"}, closeAction};

ViewNode plainBody(std::string text) {
    auto body = View::text(std::move(text), {"wrapping"});
    body.font = baseFont;
    return body;
}

// The result as a change of the original, span by span.
ViewNode diffBody(const std::string& original, const std::string& result) {
    // The text starts empty and grows span by span, so removed and added words both stand in it.
    auto body = plainBody({});
    body.foreground = SystemColors::label;
    UTF16Offset at;
    for (const auto& span : TextDiff::diff(original, result)) {
        // Ranges count UTF-16 units, not the bytes of the string. Spans "ab " kept, "c" removed
        // and "de" added give runs {3, 1} and {4, 2}.
        auto length = UTF16Offset(Unicode::utf16Length(span.text));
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
        // Unchanged text needs no run and keeps the body's label colour, but its length still
        // moves `at` forward.
        if (span.kind != DiffSpan::Kind::same) body.runs.push_back(std::move(run));
        body.title += span.text;
        at += length;
    }
    return body;
}

}  // namespace

SkillResultPanel::SkillResultPanel(PanelPlacement& placement)
    : placement_(placement), panel_(std::make_shared<PassivePanel>(UIRect{0, 0, width, height}, PassivePanel::floatingStyle)) {
    placement_.add(panel_);
}

void SkillResultPanel::showLoading(const std::string& skill, const SessionRect& near, PanelPlacement::Side side) {
    pages_.reset();
    // A strip, not the result's panel: while the model works the user goes on in the lines around the
    // selection, and clicks there must reach them.
    auto title = View::text("正在执行「" + skill + "」…");
    title.font = ViewFont{.size = 13, .bold = true};
    auto hint = View::text("模型返回前可以继续编辑；点「关闭」放弃这次结果。");
    hint.font = ViewFont{.size = 11};
    hint.foreground = SystemColors::secondaryLabel;
    double textWidth = std::max(TextMetrics::width(title.title, *title.font), TextMetrics::width(hint.title, *hint.font));
    double closeWidth = TextMetrics::width(closeAction.second, baseFont) + bezelPadding;
    // With a text 200 wide and a close button 50 wide the strip is 14 + 200 + 12 + 50 + 14 = 290.
    // A text 400 wide would need 490 and is held to the panel's 440.
    double stripWidth = std::min(width, skillInset + textWidth + 2 * buttonSpacing + closeWidth + skillInset);
    // Worked back from the final width: 290 leaves the full 200, while the capped 440 leaves 440 -
    // 28 - 12 - 50 = 350 for a text that wanted 400.
    double textRoom = stripWidth - 2 * skillInset - 2 * buttonSpacing - closeWidth;
    title.frame = UIRect{skillInset, progressTitleTop, textRoom, titleHeight};
    hint.frame = UIRect{skillInset, progressTitleTop + titleHeight, textRoom, progressHintHeight};
    std::vector<ViewNode> children{std::move(title), std::move(hint)};
    // Centred in the strip: (50 - 24) / 2 puts the button's top at 13.
    for (auto& button : buttonsEndingAt(closeOnly, stripWidth - skillInset, (progressHeight - buttonHeight) / 2))
        children.push_back(std::move(button));
    show(std::move(children), {stripWidth, progressHeight}, near, side);
}

void SkillResultPanel::showResult(const std::string& skill, const std::string& original, const std::string& result,
                                  bool diff, const SessionRect& near) {
    if (diff) {
        showPaged("「" + skill + "」的修改", diffBody(original, result), near);
    } else {
        auto body = plainBody(result);
        body.foreground = SystemColors::label;
        showPaged("「" + skill + "」的结果", std::move(body), near);
    }
}

void SkillResultPanel::showPaged(std::string title, ViewNode body, const SessionRect& near) {
    // The UTF-16 copy and the page starts are taken before `body` and `text` are moved into
    // `pages_`; the starts are offsets into that copy.
    auto text = Unicode::toUTF16(body.title);
    auto starts = TextPages::starts(text);
    pages_ = Pages{std::move(title), std::move(body), std::move(text), std::move(starts), 0};
    layoutPage(near);
}

// Needs `pages_` to be set. Draws the current page, at `near` when given, otherwise where the
// panel already stands.
void SkillResultPanel::layoutPage(const std::optional<SessionRect>& near) {
    const auto& pages = *pages_;
    size_t count = pages.starts.size();
    // A result that fits one page shows neither a page label nor paging buttons.
    if (count == 1) {
        layout(pages.title, pages.body, resultActions, near);
        return;
    }
    auto title = pages.title + "（" + TextPages::label(pages.page, count) + "）";
    // A copy, because the shared list must stay without the paging buttons for results of one
    // page.
    auto actions = resultActions;
    actions.insert(actions.begin(), {{"previousPage", "上一页"}, {"nextPage", "下一页"}});
    layout(std::move(title), TextPages::page(pages.body, pages.text, pages.starts, pages.page), actions, near);
}

void SkillResultPanel::showFailure(const std::string& message, const SessionRect& near) {
    // Without this the pages of an earlier result would stay, and a paging click would bring them
    // back over the failure.
    pages_.reset();
    layout("没有完成", View::text(message, {"wrapping"}), closeOnly, near);
}

void SkillResultPanel::clicked(const std::string& id) {
    if (id == "replace" || id == "below" || id == "copy") {
        auto apply = id == "replace" ? SkillApply::replace : id == "below" ? SkillApply::below : SkillApply::copy;
        if (onApply) onApply(apply);
        return;
    }
    if (id == "previousPage" || id == "nextPage") {
        if (!pages_) return;
        auto& page = pages_->page;
        // `page` is unsigned, so going below 0 would wrap to a huge index; the check keeps it on
        // the first page. With three pages the last index is 2, and next stays there because 2 + 1
        // is not below 3.
        if (id == "previousPage" && page > 0) --page;
        if (id == "nextPage" && page + 1 < pages_->starts.size()) ++page;
        // The panel stays under the pointer that turns its pages.
        layoutPage(std::nullopt);
        return;
    }
    // Any id not handled above ends here, "close" among them.
    if (onClose) onClose();
}

void SkillResultPanel::layout(std::string title, ViewNode body, const std::vector<Action>& actions,
                              const std::optional<SessionRect>& near) {
    // 440 - 2 * 14 = 412, shared by title and body so that their edges line up.
    constexpr double innerWidth = width - 2 * skillInset;
    auto titleLabel = View::text(std::move(title));
    titleLabel.frame = UIRect{skillInset, titleTop, innerWidth, titleHeight};
    titleLabel.font = ViewFont{.size = 13, .bold = true};

    // The body's frame is relative to the scroll view, hence the origin at 0; the scroll view
    // carries the position in the panel.
    body.frame = UIRect{0, 0, innerWidth, bodyHeight};
    auto scroll = View::scroll(std::move(body));
    scroll.frame = UIRect{skillInset, bodyTop, innerWidth, bodyHeight};

    std::vector<ViewNode> children{std::move(titleLabel), std::move(scroll)};
    for (auto& button : buttonsEndingAt(actions, width - skillInset, height - buttonBottom - buttonHeight))
        children.push_back(std::move(button));
    show(std::move(children), {width, height}, near, PanelPlacement::Side::below);
}

std::vector<ViewNode> SkillResultPanel::buttonsEndingAt(const std::vector<Action>& actions, double right, double y) {
    // Each layout starts the list over, so `buttons` describes just the row drawn last.
    buttons_.clear();
    std::vector<ViewNode> buttonNodes;
    // Laid out from the right, so that 关闭 always ends at the same place.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        auto [id, buttonTitle] = *action;
        // The weak pointer expires with this object, after which a click on a button that is still
        // drawn does nothing.
        std::weak_ptr<SkillResultPanel*> weak = self_;
        auto button = View::button(std::string(buttonTitle), [weak, id = std::string(id)] {
            if (auto self = weak.lock()) (*self)->clicked(id);
        });
        button.identifier = id;
        button.acceptsFirstClick = true;
        // Paging buttons are disabled at the ends; `clicked` checks the same bounds itself, as it
        // can also be called directly.
        if (pages_ && id == "previousPage") button.enabled = pages_->page > 0;
        if (pages_ && id == "nextPage") button.enabled = pages_->page + 1 < pages_->starts.size();
        double buttonWidth = TextMetrics::width(buttonTitle, baseFont) + bezelPadding;
        // `right` is the button's right edge. From 426, a button 50 wide starts at 376, and the
        // next one to its left ends at 426 - 50 - 6 = 370.
        button.frame = UIRect{right - buttonWidth, y, buttonWidth, buttonHeight};
        right -= buttonWidth + buttonSpacing;
        // The loop runs from right to left, so inserting at the front restores the order from left
        // to right, here and in `buttons_`.
        buttonNodes.insert(buttonNodes.begin(), std::move(button));
        buttons_.insert(buttons_.begin(), {std::string(id), std::string(buttonTitle)});
    }
    return buttonNodes;
}

void SkillResultPanel::show(std::vector<ViewNode> children, SessionSize size, const std::optional<SessionRect>& near,
                            PanelPlacement::Side side) {
    auto content = View::view({0, 0, size.width, size.height}, std::move(children));
    PanelChrome::decorate(content, skillCornerRadius);
    // The closure owns the finished nodes and returns a copy on each call, so later changes to
    // `pages_` show only after another layout.
    panel_->setContent([content = std::move(content)] { return content; });
    // A page turn ends here, with new content but without moving the panel or ordering it to the
    // front.
    if (!near) return;

    try {
        placement_.placeBeside(*panel_, {*near, size, gap, side});
    } catch (const VelloranError&) {
        return;  // no screen: nothing to show it on
    }
    panel_->orderFront();
}

}  // namespace velloran
