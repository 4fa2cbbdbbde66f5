#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/UI/ViewNode.h"

namespace velloran {

// A headless window: its frame and state, and content drawn from a function whenever it is looked at.
// Closing hides it; the window and what its content holds stay alive. Main thread only.
class UIWindow {
public:
    struct Style {
        bool titled = true;
        bool closable = true;
        bool miniaturizable = false;
        bool resizable = false;
    };
    struct Size {
        double width = 0;
        double height = 0;
    };

    UIWindow(std::string title, Size contentSize, Style style, std::function<ViewNode()> content);

    const std::string& title() const { return title_; }
    Size contentSize() const { return contentSize_; }
    const Style& style() const { return style_; }

    void center() { centered_ = true; }
    bool isCentered() const { return centered_; }
    void makeKeyAndOrderFront();
    // Hides the window; the close handler runs first, as a window delegate's windowWillClose does.
    void close();
    bool isVisible() const { return visible_; }
    bool isKey() const { return key_; }
    int timesOrderedFront() const { return orderedFront_; }

    std::function<void()> onClose;

    // The content as it looks now.
    ViewNode render() const { return content_(); }
    // Clicks on the content as it looks now; false when nothing matched.
    bool press(std::string_view title) const;
    bool pressReturn() const;
    bool setToggle(std::string_view title, bool isOn) const;
    // The title line, then the content tree.
    std::string dump() const;

private:
    std::string title_;
    Size contentSize_;
    Style style_;
    std::function<ViewNode()> content_;
    bool centered_ = false;
    bool visible_ = false;
    bool key_ = false;
    int orderedFront_ = 0;
};

}  // namespace velloran
