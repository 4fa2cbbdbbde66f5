#pragma once

#include <memory>
#include <string>

#include "Platform/UI/UIMenu.h"

namespace velloran {

// An item of the status bar: an icon, an optional title beside it, and its menu.
struct UIStatusItem {
    enum class Length { square, variable };
    enum class ImagePosition { imageOnly, imageLeading };

    struct Button {
        std::string imageName;          // a resource or system symbol name; empty for no image
        bool imageIsSystemSymbol = false;
        bool imageIsTemplate = false;   // drawn in the menu bar's own colour
        double imageSize = 0;           // points, square
        std::string accessibilityDescription;
        std::string title;
        ImagePosition imagePosition = ImagePosition::imageOnly;
    };

    Length length = Length::square;
    Button button;
    std::shared_ptr<UIMenu> menu;

    // Opens the menu as a click on the item does; null when there is no menu.
    UIMenu* click() {
        if (menu) menu->open();
        return menu.get();
    }
};

}  // namespace velloran
