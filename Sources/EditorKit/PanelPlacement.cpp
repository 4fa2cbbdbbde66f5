#include "EditorKit/PanelPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

namespace {

// As the platform tests a point: the lower and left edges belong to the rectangle, the others do not.
bool contains(const SessionRect& rect, double x, double y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

bool inside(const UIRect& frame, const SessionRect& area) {
    return frame.x >= area.x && frame.maxX() <= area.x + area.width && frame.y >= area.y &&
           frame.maxY() <= area.y + area.height;
}

double overlapArea(const UIRect& a, const UIRect& b) {
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

double overlapArea(const UIRect& frame, const std::vector<UIRect>& taken) {
    double area = 0;
    for (const auto& other : taken) area += overlapArea(frame, other);
    return area;
}

// The places level with `frame` that stand beside one of `taken`, `gap` from it, nearest first.
std::vector<double> besideOthers(const UIRect& frame, const std::vector<UIRect>& taken, double gap) {
    std::vector<double> xs{frame.x};
    for (const auto& other : taken) {
        xs.push_back(other.maxX() + gap);
        xs.push_back(other.x - gap - frame.width);
    }
    std::stable_sort(xs.begin(), xs.end(),
                     [&](double a, double b) { return std::abs(a - frame.x) < std::abs(b - frame.x); });
    return xs;
}

}  // namespace

const Screen& PanelPlacement::screenHolding(double x, double y, const std::vector<Screen>& screens) {
    auto holding = std::ranges::find_if(screens, [&](const Screen& screen) { return contains(screen.frame, x, y); });
    return holding != screens.end() ? *holding : screens.front();
}

bool PanelPlacement::overlap(const UIRect& a, const UIRect& b) { return overlapArea(a, b) > 0; }

UIRect PanelPlacement::besideSelection(const Beside& request, const std::vector<Screen>& screens,
                                       const std::vector<UIRect>& taken) {
    if (screens.empty()) throw VelloranError::readFailed("没有可用屏幕。");
    const auto& selection = request.selection;
    // Accessibility heights run down from the top of the first screen.
    double topY = screens.front().frame.y + screens.front().frame.height;
    double selectionTop = topY - selection.y;
    double selectionBottom = topY - selection.y - selection.height;
    const SessionRect& visible = screenHolding(selection.x, selectionBottom, screens).visibleFrame;

    double width = std::min(visible.width, request.size.width);
    double height = std::min(visible.height, request.size.height);
    double gap = request.gap;
    double x = std::min(std::max(selection.x, visible.x), visible.x + visible.width - width);

    // The places on one side, nearest the selection first: beside it, else beyond a panel in the way;
    // with `aligned` false, beside such a panel instead of in line with the selection.
    auto places = [&](Side side, bool aligned) {
        double nearest = side == Side::below ? selectionBottom - gap - height : selectionTop + gap;
        std::vector<double> ys{nearest};
        for (const auto& other : taken) {
            if (side == Side::below && other.y - gap - height < nearest) ys.push_back(other.y - gap - height);
            if (side == Side::above && other.maxY() + gap > nearest) ys.push_back(other.maxY() + gap);
        }
        std::vector<UIRect> found;
        for (double y : ys) {
            for (double at : besideOthers({x, y, width, height}, taken, gap))
                if ((at == x) == aligned) found.push_back({at, y, width, height});
        }
        std::erase_if(found, [&](const UIRect& place) { return !inside(place, visible); });
        auto distance = [&](const UIRect& place) { return std::abs(place.y - nearest) + std::abs(place.x - x); };
        std::stable_sort(found.begin(), found.end(),
                         [&](const UIRect& a, const UIRect& b) { return distance(a) < distance(b); });
        return found;
    };
    // In line with the selection on the side the panel prefers, then on the other; only then beside
    // another panel, as a panel moved sideways reads as belonging to something else.
    Side other = request.preferred == Side::below ? Side::above : Side::below;
    std::vector<UIRect> candidates;
    for (auto [side, aligned] :
         {std::pair{request.preferred, true}, {other, true}, {request.preferred, false}, {other, false}}) {
        auto found = places(side, aligned);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }

    const UIRect* least = nullptr;
    double leastCovered = std::numeric_limits<double>::infinity();
    for (const auto& place : candidates) {
        double covered = overlapArea(place, taken);
        if (covered == 0) return place;
        if (covered < leastCovered) {
            least = &place;
            leastCovered = covered;
        }
    }
    if (least) return *least;
    // The screen holds the panel on neither side: where it would stand alone, inside the visible frame.
    double below = selectionBottom - height - gap;
    double above = selectionTop + gap;
    bool roomBelow = below >= visible.y;
    bool roomAbove = above + height <= visible.y + visible.height;
    double y = request.preferred == Side::above ? (roomAbove || !roomBelow ? above : below)
                                                : (roomBelow ? below : above);
    y = std::max(std::min(y, visible.y + visible.height - height), visible.y);
    return {x, y, width, height};
}

UIRect PanelPlacement::apart(const UIRect& own, const std::vector<Screen>& screens, const std::vector<UIRect>& taken) {
    if (overlapArea(own, taken) == 0 || screens.empty()) return own;
    const SessionRect& visible = screenHolding(own.x + own.width / 2, own.y + own.height / 2, screens).visibleFrame;
    for (double x : besideOthers(own, taken, apartGap)) {
        UIRect place{x, own.y, own.width, own.height};
        if (x >= visible.x && place.maxX() <= visible.x + visible.width && overlapArea(place, taken) == 0) return place;
    }
    return own;
}

PanelPlacement::PanelPlacement(UIApplication& ui, std::shared_ptr<Screens> screens)
    : ui_(ui), screens_(std::move(screens)) {}

void PanelPlacement::add(std::shared_ptr<UIPanel> panel) {
    ui_.addPanel(panel);
    placed_.push_back({panel, std::nullopt});
}

PanelPlacement::Placed* PanelPlacement::entry(const UIPanel& panel) {
    auto found =
        std::ranges::find_if(placed_, [&](const Placed& placed) { return placed.panel.lock().get() == &panel; });
    return found == placed_.end() ? nullptr : &*found;
}

std::vector<UIRect> PanelPlacement::taken(const UIPanel& except, bool beside) const {
    std::vector<UIRect> frames;
    for (const auto& placed : placed_) {
        auto panel = placed.panel.lock();
        if (!panel || panel.get() == &except || !panel->isVisible() || (!beside && placed.beside)) continue;
        frames.push_back(panel->frame());
    }
    return frames;
}

UIRect PanelPlacement::placeBeside(UIPanel& panel, const Beside& request) {
    auto frame = besideSelection(request, screens_->screens(), taken(panel, true));
    panel.setFrame(frame);
    if (auto* placed = entry(panel)) placed->beside = request;
    return frame;
}

UIRect PanelPlacement::placeApart(UIPanel& panel, const UIRect& own) {
    auto screens = screens_->screens();
    auto frame = apart(own, screens, taken(panel, false));
    panel.setFrame(frame);
    if (auto* placed = entry(panel)) placed->beside.reset();
    if (screens.empty()) return frame;
    // Those beside the selection make way, each among the others and this one.
    for (const auto& placed : placed_) {
        auto other = placed.panel.lock();
        if (!other || other.get() == &panel || !placed.beside || !other->isVisible() || !overlap(other->frame(), frame))
            continue;
        auto others = taken(*other, true);
        if (!panel.isVisible()) others.push_back(frame);
        other->setFrame(besideSelection(*placed.beside, screens, others));
    }
    return frame;
}

}  // namespace velloran
