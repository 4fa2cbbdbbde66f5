#include "NotesSim/Session/PresentedWindows.h"

namespace velloran {

namespace {

constexpr double screenWidth = 1280;
constexpr double screenHeight = 800;
constexpr double menuBarHeight = 25;
constexpr double dockHeight = 40;

}  // namespace

std::vector<Screen> PresentedWindows::defaultScreens() {
    return {Screen{.frame = {0, 0, screenWidth, screenHeight},
                   .visibleFrame = {0, dockHeight, screenWidth, screenHeight - dockHeight - menuBarHeight}}};
}

PresentedWindows::PresentedWindows(std::vector<Screen> screens) : screens_(std::move(screens)) {
    // In accessibility coordinates, as the platform reports the pointer: the first screen's middle.
    if (!screens_.empty()) pointer_ = {screens_.front().frame.width / 2, screens_.front().frame.height / 2};
}

}  // namespace velloran
