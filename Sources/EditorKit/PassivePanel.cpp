#include "EditorKit/PassivePanel.h"

namespace velloran::PanelChrome {

void decorate(ViewNode& view, double radius) {
    view.cornerRadius = radius;
    view.material = "popover";
}

}  // namespace velloran::PanelChrome
