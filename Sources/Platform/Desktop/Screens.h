#pragma once

#include <optional>
#include <vector>

#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// One screen: its frame and the part of it that windows may use (without menu bar and dock), in
// window coordinates, whose vertical axis runs up from the bottom of the first screen.
struct Screen {
    SessionRect frame;
    SessionRect visibleFrame;
    bool operator==(const Screen&) const = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // In the platform's order, the first screen first.
    virtual std::vector<Screen> screens() = 0;
    // The mouse pointer in window coordinates; none when there is no pointer.
    virtual std::optional<SessionPoint> mouseLocation() = 0;
};

// No session: no screen and no pointer.
class UnservedScreens : public Screens {
public:
    std::vector<Screen> screens() override { return {}; }
    std::optional<SessionPoint> mouseLocation() override { return std::nullopt; }
};

}  // namespace velloran
