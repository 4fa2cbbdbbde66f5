/*
 * Shows a panel before the check that may take it down again, and gives panel views their corner
 * radius and popover material.
 */
#include "EditorKit/PassivePanel.h"

namespace velloran {

void PassivePanel::orderFrontChecked(const std::function<void()>& unchanged) {
    orderFront();
    try {
        unchanged();
    } catch (...) {
        orderOut();
        throw;
    }
}

}  // namespace velloran

namespace velloran::PanelChrome {

void decorate(ViewNode& view, double radius) {
    view.cornerRadius = radius;
    view.material = "popover";
}

}  // namespace velloran::PanelChrome
