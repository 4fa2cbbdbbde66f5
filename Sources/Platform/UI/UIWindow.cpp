#include "Platform/UI/UIWindow.h"

#include <fmt/format.h>

#include <utility>

namespace velloran {

UIWindow::UIWindow(std::string title, Size contentSize, Style style, std::function<ViewNode()> content)
    : title_(std::move(title)), contentSize_(contentSize), style_(style), content_(std::move(content)) {}

void UIWindow::makeKeyAndOrderFront() {
    visible_ = true;
    key_ = true;
    ++orderedFront_;
}

void UIWindow::close() {
    if (!visible_) return;
    if (onClose) onClose();
    visible_ = false;
    key_ = false;
}

bool UIWindow::press(std::string_view title) const {
    auto tree = render();
    return View::press(tree, title);
}

bool UIWindow::pressReturn() const {
    auto tree = render();
    return View::pressDefault(tree);
}

bool UIWindow::setToggle(std::string_view title, bool isOn) const {
    auto tree = render();
    return View::setToggle(tree, title, isOn);
}

std::string UIWindow::dump() const {
    return fmt::format("window \"{}\" {}x{}{}\n", title_, contentSize_.width, contentSize_.height,
                       visible_ ? "" : " (hidden)") +
           View::dump(render());
}

}  // namespace velloran
