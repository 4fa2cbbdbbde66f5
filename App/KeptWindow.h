#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/UIApplication.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// What a window of the application shows: drawn at every look, and told of every opening.
struct WindowContent {
    std::function<ViewNode()> render;
    // None: an opening changes nothing in it.
    std::function<void()> opened;
};

// A window of the application that is made at its first opening and kept when closed, so that the next
// opening shows it as the user left it. Every opening, also of the window already open, tells its content,
// brings the window to the front with the keys and the application with it. Main thread only.
class KeptWindow {
public:
    struct Look {
        std::string title;
        UIWindow::Size size;
        UIWindow::Style style;
    };
    // What the window shows, asked for at the first opening; none: there is nothing to show, and nothing
    // opens.
    using Make = std::function<std::optional<WindowContent>()>;

    KeptWindow(std::shared_ptr<UIApplication> ui, Look look, Make make);
    KeptWindow(const KeptWindow&) = delete;
    KeptWindow& operator=(const KeptWindow&) = delete;

    // Whether the window opened.
    bool open();
    void close();
    bool isVisible() const { return window_ && window_->isVisible(); }

    // Runs as the window closes, before it hides; set before the first opening.
    std::function<void()> onClose;

private:
    std::shared_ptr<UIApplication> ui_;
    Look look_;
    Make make_;
    std::shared_ptr<UIWindow> window_;
    std::function<void()> opened_;
};

}  // namespace velloran
