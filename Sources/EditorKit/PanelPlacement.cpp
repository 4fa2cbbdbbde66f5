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

// A rectangle in accessibility coordinates, whose heights run down from `topY`, in window coordinates.
UIRect inWindow(const SessionRect& rect, double topY) { return {rect.x, topY - rect.y - rect.height, rect.width, rect.height}; }

// What two areas share; an empty area at the first's corner when nothing.
SessionRect overlapOf(const SessionRect& area, const UIRect& frame) {
    double left = std::max(area.x, frame.x);
    double bottom = std::max(area.y, frame.y);
    double right = std::min(area.x + area.width, frame.maxX());
    double top = std::min(area.y + area.height, frame.maxY());
    if (right <= left || top <= bottom) return {area.x, area.y, 0, 0};
    return {left, bottom, right - left, top - bottom};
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
                                       const std::vector<UIRect>& taken, const std::optional<NoteArea>& note) {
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

    // What no place may cover: the other panels, the selection, the note's title and the selection's own
    // lines of the text given; the text around them where another place leaves it readable.
    std::vector<UIRect> blocked = taken;
    blocked.push_back(inWindow(selection, topY));
    if (note && note->title) blocked.push_back(inWindow(*note->title, topY));
    std::vector<UIRect> given;
    std::vector<UIRect> text;
    for (const auto& line : request.text) {
        given.push_back(inWindow(line, topY));
        bool own = given.back().y < selectionTop && given.back().maxY() > selectionBottom;
        (own ? blocked : text).push_back(given.back());
    }

    // The places inside `area` in the order the rule tries them.
    auto candidates = [&](const SessionRect& area) {
        double x = std::min(std::max(selection.x, area.x), area.x + area.width - width);
        // The places on one side, nearest the selection first: beside it, else beyond a panel in the
        // way; with `aligned` false, beside such a panel instead of in line with the selection.
        auto nearestOn = [&](Side side) {
            return side == Side::below ? selectionBottom - gap - height : selectionTop + gap;
        };
        auto places = [&](Side side, bool aligned) {
            double nearest = nearestOn(side);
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
            std::erase_if(found, [&](const UIRect& place) { return !inside(place, area); });
            auto distance = [&](const UIRect& place) { return std::abs(place.y - nearest) + std::abs(place.x - x); };
            std::stable_sort(found.begin(), found.end(),
                             [&](const UIRect& a, const UIRect& b) { return distance(a) < distance(b); });
            return found;
        };
        // Level with the selection, for a panel that knows the text it would cover there: its bottom on
        // the selection's, so that what comes below, typed or written, stays clear; right after the
        // selection, after the text given there, then, for a panel beside what the user types, at the
        // area's right edge and before the selection.
        auto level = [&] {
            if (request.text.empty()) return std::vector<UIRect>{};
            double y = std::max(std::min(selectionBottom, area.y + area.height - height), area.y);
            double afterText = selection.x + selection.width;
            for (const auto& line : given)
                if (line.y < y + height && line.maxY() > y) afterText = std::max(afterText, line.maxX());
            std::vector<double> xs{selection.x + selection.width + gap, afterText + gap};
            if (request.levelFirst) xs.insert(xs.end(), {area.x + area.width - width, selection.x - gap - width});
            std::vector<UIRect> found;
            for (double at : xs) found.push_back({at, y, width, height});
            std::erase_if(found, [&](const UIRect& place) { return !inside(place, area); });
            return found;
        };
        // Level with the selection, for a panel that knows the text there: beside what the user types on
        // rather than over the lines around it, first, or where the place next to the selection on the
        // preferred side covers them, before the places beyond the panels in the way there. Then in line
        // with the selection on the other side; only then beside another panel, as a panel moved sideways
        // reads as belonging to something else.
        Side other = request.preferred == Side::below ? Side::above : Side::below;
        std::vector<UIRect> all;
        auto add = [&](const std::vector<UIRect>& more) { all.insert(all.end(), more.begin(), more.end()); };
        auto preferred = places(request.preferred, true);
        if (request.levelFirst) {
            add(level());
        } else {
            auto beyond = std::stable_partition(preferred.begin(), preferred.end(), [&](const UIRect& place) {
                return place.y == nearestOn(request.preferred);
            });
            auto besideTheLine = level();
            preferred.insert(beyond, besideTheLine.begin(), besideTheLine.end());
        }
        add(preferred);
        for (auto more : {places(other, true), places(request.preferred, false), places(other, false)}) add(more);
        return all;
    };

    // In the part of the window that shows the note, whatever else stands there: a panel outside it
    // stands over Notes' list or past the window. Of the clear places, the first that leaves the text
    // readable, else the first.
    const SessionRect area = note ? overlapOf(visible, inWindow(note->frame, topY)) : visible;
    auto found = candidates(area);
    for (const auto& place : found)
        if (overlapArea(place, blocked) == 0 && overlapArea(place, text) == 0) return place;
    for (const auto& place : found)
        if (overlapArea(place, blocked) == 0) return place;

    // None is clear: of those places, also moved to either side of the area, the one that covers the least.
    const UIRect* least = nullptr;
    double leastCovered = std::numeric_limits<double>::infinity();
    std::vector<UIRect> tried;
    for (const auto& place : found)
        for (double x : {place.x, area.x, area.x + area.width - width}) tried.push_back({x, place.y, width, height});
    for (const auto& place : tried) {
        double covered = overlapArea(place, blocked);
        if (covered < leastCovered) {
            least = &place;
            leastCovered = covered;
        }
    }
    if (least) return *least;
    // The area holds the panel on neither side: where it would stand alone, as far inside the area as it
    // goes, its left edge and its top inside it first.
    double x = std::max(std::min(selection.x, area.x + area.width - width), area.x);
    double below = selectionBottom - height - gap;
    double above = selectionTop + gap;
    bool roomBelow = below >= area.y;
    bool roomAbove = above + height <= area.y + area.height;
    double y = request.preferred == Side::above ? (roomAbove || !roomBelow ? above : below)
                                                : (roomBelow ? below : above);
    y = std::min(std::max(y, area.y), area.y + area.height - height);
    return {x, y, width, height};
}

UIRect PanelPlacement::apart(const UIRect& own, const std::vector<Screen>& screens, const std::vector<UIRect>& taken,
                             const std::optional<NoteArea>& note) {
    if (overlapArea(own, taken) == 0 || screens.empty()) return own;
    const SessionRect& visible = screenHolding(own.x + own.width / 2, own.y + own.height / 2, screens).visibleFrame;
    double topY = screens.front().frame.y + screens.front().frame.height;
    std::optional<UIRect> title;
    if (note && note->title) title = inWindow(*note->title, topY);
    auto clear = [&](const UIRect& place) {
        return place.x >= visible.x && place.maxX() <= visible.x + visible.width && place.y >= visible.y &&
               overlapArea(place, taken) == 0 && !(title && overlap(place, *title));
    };
    // Over the note's text, where a place there is clear, rather than over Notes' list.
    auto overText = [&](const UIRect& place) {
        return !note || (place.x >= note->frame.x && place.maxX() <= note->frame.x + note->frame.width);
    };
    for (bool keepToText : {true, false}) {
        for (double x : besideOthers(own, taken, apartGap)) {
            UIRect level{x, own.y, own.width, own.height};
            UIRect underTitle{x, title ? std::min(own.y, title->y - apartGap - own.height) : own.y, own.width, own.height};
            for (const auto& place : {level, underTitle})
                if (clear(place) && (!keepToText || overText(place))) return place;
        }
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

std::optional<NoteArea> PanelPlacement::note() const { return noteArea ? noteArea() : std::nullopt; }

UIRect PanelPlacement::placeBeside(UIPanel& panel, const Beside& request) {
    auto frame = besideSelection(request, screens_->screens(), taken(panel, true), note());
    panel.setFrame(frame);
    if (auto* placed = entry(panel)) placed->beside = request;
    return frame;
}

UIRect PanelPlacement::placeApart(UIPanel& panel, const UIRect& own) {
    auto screens = screens_->screens();
    auto area = note();
    auto frame = apart(own, screens, taken(panel, false), area);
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
        other->setFrame(besideSelection(*placed.beside, screens, others, area));
    }
    return frame;
}

}  // namespace velloran
