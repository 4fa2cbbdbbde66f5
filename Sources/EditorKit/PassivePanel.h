#pragma once

#include <functional>

#include "Platform/UI/UIPanel.h"

namespace velloran {

// A floating panel that only shows things: it never takes the keyboard focus nor becomes the main
// window, so every keystroke keeps reaching Notes. Transparent, so that its content's rounded corners
// show.
class PassivePanel final : public UIPanel {
public:
    // Above the windows of every space and beside full-screen ones, without taking Notes' activation.
    static constexpr Style floatingStyle{
        .styleMask = 128,  // non-activating
        .level = 3,        // floating
        .hasShadow = true,
        .hidesOnDeactivate = false,
        .collectionBehavior = 257,
    };

    PassivePanel(UIRect frame, Style style) : UIPanel(frame, style) { setTransparent(); }

    bool canBecomeKey() const override { return false; }
    bool canBecomeMain() const override { return false; }

    // Orders the panel to the front, then runs `unchanged`: what it throws (the body it stands beside
    // changed meanwhile) orders the panel out again and is passed on.
    void orderFrontChecked(const std::function<void()>& unchanged);
};

// The rounded, blurred background every editor panel puts under its content.
namespace PanelChrome {
void decorate(ViewNode& view, double radius);
}  // namespace PanelChrome

}  // namespace velloran
