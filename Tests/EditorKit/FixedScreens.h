#pragma once

#include <optional>
#include <vector>

#include "Platform/Desktop/Screens.h"

namespace velloran {

// Screens that stay as the test set them.
class FixedScreens : public Screens {
public:
    explicit FixedScreens(std::vector<Screen> screens) : screens_(std::move(screens)) {}
    std::vector<Screen> screens() override { return screens_; }
    std::optional<SessionPoint> mouseLocation() override { return std::nullopt; }

private:
    std::vector<Screen> screens_;
};

// A laptop screen with its menu bar and dock.
inline const Screen laptopScreen{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 80, 1440, 795}};

}  // namespace velloran
