#pragma once

namespace velloran {

// A rectangle in points. A window's or panel's frame is in window coordinates, whose vertical axis runs
// up from the bottom of the first screen; a view's frame is within its parent, from the parent's top
// left corner.
struct UIRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const UIRect&) const = default;
};

}  // namespace velloran
