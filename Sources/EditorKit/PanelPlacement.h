#pragma once

#include <vector>

#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/UI/UIGeometry.h"

namespace velloran::PanelPlacement {

// The screen whose frame holds the point (window coordinates), else the first; `screens` is not empty.
const Screen& screenHolding(double x, double y, const std::vector<Screen>& screens);

enum class Side { below, above };

// A panel's frame, in window coordinates, beside a selection given in accessibility coordinates: on the
// screen that shows the selection's lower left corner (else the first), `gap` points on the preferred
// side of the selection, or on the other when there is no room there, inside that screen's visible frame
// and at most `size` large. Throws READ_FAILED when there is no screen.
UIRect besideSelection(const SessionRect& selection, const std::vector<Screen>& screens, SessionSize size,
                       double gap = 4, Side preferred = Side::below);

}  // namespace velloran::PanelPlacement
