#pragma once

#include <vector>

#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/UI/UIGeometry.h"

namespace velloran::PanelPlacement {

// A panel's frame, in window coordinates, beside a selection given in accessibility coordinates: on the
// screen that shows the selection's lower left corner (else the first), `gap` points below the
// selection, or above it when there is no room below, inside that screen's visible frame and at most
// `size` large. Throws READ_FAILED when there is no screen.
// The screen whose frame holds the point (window coordinates), else the first; `screens` is not empty.
const Screen& screenHolding(double x, double y, const std::vector<Screen>& screens);

UIRect besideSelection(const SessionRect& selection, const std::vector<Screen>& screens, SessionSize size,
                       double gap = 4);

}  // namespace velloran::PanelPlacement
