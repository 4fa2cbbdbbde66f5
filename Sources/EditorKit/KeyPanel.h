#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/UIPanel.h"

namespace velloran {

// A floating panel that takes typing while Notes stays the active application: quick open and the
// assistant. ⌘1 … ⌘9 never reach its fields: they go to `onCommandDigit`, or nowhere when it is unset.
class KeyPanel final : public UIPanel {
public:
    KeyPanel(UIRect frame, Style style) : UIPanel(frame, style) { setTransparent(); }

    bool canBecomeKey() const override { return true; }

    std::function<void(int)> onCommandDigit;

protected:
    bool performKeyEquivalent(uint16_t keyCode, uint64_t flags, const std::u16string& characters) override;
};

}  // namespace velloran
