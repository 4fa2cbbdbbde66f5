/*
 * Defers building the window until it is wanted: a maker that yields nothing is asked again at the
 * next opening, while a window once made is reused.
 */
#include "App/KeptWindow.h"

namespace velloran {

KeptWindow::KeptWindow(std::shared_ptr<UIApplication> ui, Look look, Make make)
    : ui_(std::move(ui)), look_(std::move(look)), make_(std::move(make)) {}

bool KeptWindow::open() {
    if (!window_) {
        auto content = make_();
        if (!content) return false;
        opened_ = std::move(content->opened);
        window_ = std::make_shared<UIWindow>(look_.title, look_.size, look_.style, std::move(content->render));
        // Copied once, which is why a handler assigned after the first opening never reaches the
        // window.
        window_->onClose = onClose;
        window_->center();
        ui_->addWindow(window_);
    }
    if (opened_) opened_();
    window_->makeKeyAndOrderFront();
    ui_->activate();
    return true;
}

void KeptWindow::close() {
    if (window_) window_->close();
}

}  // namespace velloran
