#include "EditorKit/PanelPlacement.h"

#include <algorithm>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran::PanelPlacement {

namespace {

// As the platform tests a point: the lower and left edges belong to the rectangle, the others do not.
bool contains(const SessionRect& rect, double x, double y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

}  // namespace

const Screen& screenHolding(double x, double y, const std::vector<Screen>& screens) {
    auto holding = std::ranges::find_if(screens, [&](const Screen& screen) { return contains(screen.frame, x, y); });
    return holding != screens.end() ? *holding : screens.front();
}

UIRect besideSelection(const SessionRect& selection, const std::vector<Screen>& screens, SessionSize size, double gap,
                       Side preferred) {
    if (screens.empty()) throw VelloranError::readFailed("没有可用屏幕。");
    // Accessibility heights run down from the top of the first screen.
    double topY = screens.front().frame.y + screens.front().frame.height;
    double selectionMinY = selection.y;
    double selectionMaxY = selection.y + selection.height;
    const SessionRect& visible = screenHolding(selection.x, topY - selectionMaxY, screens).visibleFrame;

    double width = std::min(visible.width, size.width);
    double height = std::min(visible.height, size.height);
    double x = std::min(std::max(selection.x, visible.x), visible.x + visible.width - width);
    double below = topY - selectionMaxY - height - gap;
    double above = topY - selectionMinY + gap;
    bool roomBelow = below >= visible.y;
    bool roomAbove = above + height <= visible.y + visible.height;
    double y = preferred == Side::above ? (roomAbove || !roomBelow ? above : below) : (roomBelow ? below : above);
    y = std::max(std::min(y, visible.y + visible.height - height), visible.y);
    return {x, y, width, height};
}

}  // namespace velloran::PanelPlacement
