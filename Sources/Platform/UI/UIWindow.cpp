/*
 * Shows, hides and drives a headless window, asking the content function for a tree each time the
 * window is looked at or acted on. Clicks go with that tree to the View functions, and keys to the
 * field focus, which outlasts the tree. A handler's effect therefore shows only in a later render,
 * through the state the content function reads.
 */
#include "Platform/UI/UIWindow.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

UIWindow::UIWindow(std::string title, Size contentSize, Style style, std::function<ViewNode()> content)
    : title_(std::move(title)), contentSize_(contentSize), style_(style), content_(std::move(content)) {}

void UIWindow::makeKeyAndOrderFront() {
    visible_ = true;
    key_ = true;
    ++orderedFront_;
    if (listing_.broughtForward) listing_.broughtForward(*this);
}

void UIWindow::close() {
    // A window already hidden runs no handler and hands over no keys.
    if (!visible_) return;
    if (onClose) onClose();
    // Read after onClose, so a handler that makes the window resign its keys also keeps
    // closedWithKeys from being called.
    bool hadKeys = std::exchange(key_, false);
    visible_ = false;
    fields_.clear();
    if (hadKeys && listing_.closedWithKeys) listing_.closedWithKeys();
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

namespace velloran {

bool UIWindow::focus(std::string_view fieldKey) { return fields_.focus(render(), fieldKey); }

void UIWindow::keyDown(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                       const std::function<std::optional<std::string>()>& paste) {
    fields_.keyDown(render(), keyCode, flags, characters, paste);
}

void UIWindow::compose(const std::u16string& text, int64_t caret) { fields_.compose(render(), text, caret); }

void UIWindow::commit(const std::u16string& text) { fields_.commit(render(), text); }

bool UIWindow::type(std::string_view label, std::string_view text) {
    auto tree = render();
    // The nodes point into `tree`, which has to stay alive for the whole loop.
    for (const auto* node : View::flatten(tree)) {
        if (!View::isTextField(*node) || !node->enabled || node->title != label) continue;
        if (!focus(View::fieldKey(*node))) return false;
        // Command with the right arrow puts the caret at the end, so the typed text follows what
        // the field already holds.
        keyDown(USKeyboard::rightArrow, EventFlags::command, u"");
        auto typed = Unicode::toUTF16(text);
        for (size_t at = 0; at < typed.size();) {
            // One character can take several UTF-16 units, so each step is cut at a boundary.
            size_t next = Unicode::nextCharacterBoundary(typed, at);
            keyDown(0, 0, typed.substr(at, next - at));
            at = next;
        }
        return true;
    }
    return false;
}

}  // namespace velloran
