#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The window server's view of the applications' own windows, panels and status items: what each
// client last presented, and the session's screens and pointer. Main loop only.
class PresentedWindows {
public:
    // One screen of 1280 × 800 points, the page's size; the menu bar and the dock take its top and
    // bottom edges.
    static std::vector<Screen> defaultScreens();

    explicit PresentedWindows(std::vector<Screen> screens);

    const std::vector<Screen>& screens() const { return screens_; }
    SessionPoint pointer() const { return pointer_; }

    // The client's whole scene: {"windows": [...], "statusItems": [...]}, replacing the last one.
    void present(uint64_t client, SessionDict scene) { scenes_[client] = std::move(scene); }
    void forget(uint64_t client) { scenes_.erase(client); }
    const std::map<uint64_t, SessionDict>& scenes() const { return scenes_; }
    bool hasPresented(uint64_t client) const { return scenes_.contains(client); }

private:
    std::vector<Screen> screens_;
    SessionPoint pointer_;
    std::map<uint64_t, SessionDict> scenes_;
};

}  // namespace velloran
