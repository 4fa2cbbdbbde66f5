/*
 * Builds and shows a panel beside the Notes window that lists a note's headings and its backlinks
 * as clickable rows. A call to show stores both lists, turns them into lines of fixed height,
 * sizes the panel from their sum, replaces its content and only then looks for a place on screen.
 * Rows carry an index into the stored lists rather than the item itself, and jump and open check
 * that index before they call onJump or onOpen.
 */
#include "EditorKit/OutlinePanel.h"

#include <algorithm>

#include "Platform/UI/SystemColors.h"

namespace velloran {

namespace {

constexpr double outlineHeaderHeight = 15;
constexpr double outlineLabelHeight = 17;
constexpr double outlineLargeRowHeight = 20;  // 13 pt
constexpr double outlineSmallRowHeight = 18;  // 12 pt

// One line of the stack: its node, laid out by its height.
struct OutlineLine {
    ViewNode node;
    double height = 0;
};

OutlineLine outlineHeader(std::string title) {
    auto node = View::text(std::move(title), {"secondary"});
    node.font = ViewFont{.size = 11, .bold = true};
    node.foreground = SystemColors::secondaryLabel;
    return {std::move(node), outlineHeaderHeight};
}

OutlineLine outlineLabel(std::string_view title) {
    auto node = View::text(std::string(title));
    node.font = ViewFont{.size = 13};
    return {std::move(node), outlineLabelHeight};
}

OutlineLine outlineRow(std::string title, double fontSize, int64_t index, std::function<void()> action) {
    auto node = View::button(std::move(title), std::move(action));
    node.styles = {"borderless"};
    node.font = ViewFont{.size = fontSize};
    node.acceptsFirstClick = true;
    node.tag = index;
    // Heights follow the font: 13 pt gives 20, the 12 pt of deeper headings gives 18.
    return {std::move(node), fontSize >= 13 ? outlineLargeRowHeight : outlineSmallRowHeight};
}

// Line heights plus the gaps between them. The floor of 1 keeps the unsigned size from wrapping on
// an empty list; four lines give three gaps.
double outlineFit(const std::vector<OutlineLine>& lines) {
    double fit = 0;
    for (const auto& line : lines) fit += line.height;
    return fit + OutlinePanel::spacing * static_cast<double>(std::max<size_t>(lines.size(), 1) - 1);
}

// The lines from the top, those that do not fit in `height` cut off: the panel does not scroll.
ViewNode outlineStack(std::vector<OutlineLine> lines, double height) {
    std::vector<ViewNode> children;
    double top = 0;
    for (auto& line : lines) {
        // Stops at the first line that does not fit, even if a shorter one follows, so the list is
        // cut at its end and never has holes.
        if (top + line.height > height) break;
        line.node.frame = UIRect{0, top, OutlinePanel::rowWidth, line.height};
        children.push_back(std::move(line.node));
        top += line.height + OutlinePanel::spacing;
    }
    return View::view({OutlinePanel::inset, OutlinePanel::inset, OutlinePanel::rowWidth, height}, std::move(children));
}

}  // namespace

OutlinePanel::OutlinePanel(PanelPlacement& placement)
    : placement_(placement), panel_(std::make_shared<PassivePanel>(UIRect{0, 0, width, 296}, PassivePanel::floatingStyle)) {
    placement_.add(panel_);
}

// Four spaces for each level below the first: level 1 gets none, level 3 gets eight.
std::string OutlinePanel::rowTitle(const OutlineHeading& heading) {
    std::string title;
    for (int level = 1; level < heading.level; ++level) title += "    ";
    return title + heading.title;
}

// The window's limit is applied last, so it wins over both the content and minimumHeight.
double OutlinePanel::height(double fit, double windowHeight) {
    return std::min(std::max(windowHeight, windowHeightFloor), std::max(fit + 2 * inset, minimumHeight));
}

std::optional<UIRect> OutlinePanel::frame(const SessionRect& window, double height, const std::vector<Screen>& screens) {
    if (screens.empty()) return std::nullopt;
    // Accessibility heights run down from the top of the first screen.
    double top = screens.front().frame.y + screens.front().frame.height;
    // The window's midpoint picks the screen. With a first screen 900 high at y 0, a window at y
    // 100 and 600 high has midY 400, which is 500 counted upwards.
    double midX = window.x + window.width / 2;
    double midY = window.y + window.height / 2;
    const SessionRect& visible = PanelPlacement::screenHolding(midX, top - midY, screens).visibleFrame;
    double maxX = window.x + window.width;
    double x = maxX + gap;
    // No room to the right of the window: the panel goes inside its right edge instead.
    if (x + width > visible.x + visible.width) x = maxX - width - insideGap;
    // Level with the Notes window's top edge, unless that sinks below the visible frame.
    double y = std::max(top - window.y - height, visible.y);
    return UIRect{x, y, width, height};
}

void OutlinePanel::show(std::vector<OutlineHeading> headings, std::vector<NavigatorItem> backlinks,
                        const SessionRect& window) {
    headings_ = std::move(headings);
    backlinks_ = std::move(backlinks);
    // Rows hold this weakly, so a click does nothing once self_ is gone.
    std::weak_ptr<OutlinePanel*> weak = self_;

    std::vector<OutlineLine> lines;
    lines.push_back(outlineHeader(std::string(headingsHeader)));
    if (headings_.empty()) lines.push_back(outlineLabel(noHeadings));
    for (size_t index = 0; index < headings_.size(); ++index) {
        const auto& heading = headings_[index];
        auto at = static_cast<int64_t>(index);
        lines.push_back(outlineRow(rowTitle(heading), heading.level == 1 ? 13 : 12, at, [weak, at] {
            if (auto self = weak.lock()) (*self)->jump(at);
        }));
    }
    lines.push_back(outlineHeader("反链（" + std::to_string(backlinks_.size()) + "）"));
    if (backlinks_.empty()) lines.push_back(outlineLabel(noBacklinks));
    for (size_t index = 0; index < backlinks_.size(); ++index) {
        auto at = static_cast<int64_t>(index);
        lines.push_back(outlineRow("↩ " + backlinks_[index].title, 13, at, [weak, at] {
            if (auto self = weak.lock()) (*self)->open(at);
        }));
    }

    // Measured before the lines are moved into the stack, which gets the height without the insets
    // that height() added.
    double panelHeight = height(outlineFit(lines), window.height);
    auto content = View::view({0, 0, width, panelHeight}, {outlineStack(std::move(lines), panelHeight - 2 * inset)});
    PanelChrome::decorate(content, cornerRadius);
    panel_->setContent([content = std::move(content)] { return content; });

    auto placed = frame(window, panelHeight, placement_.screens()->screens());
    // Without a screen the new content is set, but the panel is neither moved nor brought forward.
    if (!placed) return;
    placement_.placeApart(*panel_, *placed);
    panel_->orderFront();
}

void OutlinePanel::jump(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(headings_.size()) || !onJump) return;
    onJump(headings_[static_cast<size_t>(index)].location);
}

void OutlinePanel::open(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(backlinks_.size())) return;
    // Every backlink gets a row, but only one of the Note kind opens anything.
    const auto* note = std::get_if<NavigatorItem::Note>(&backlinks_[static_cast<size_t>(index)].kind);
    if (note && onOpen) onOpen(note->uuid);
}

}  // namespace velloran
