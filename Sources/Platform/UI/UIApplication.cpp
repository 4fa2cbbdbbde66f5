/*
 * Keeps the application's windows, panels, alerts and file panel requests as plain objects, and
 * calls the handlers set on it when something needs showing. Windows call back through two
 * closures installed when they are added, which keep the stacking order and pass on the keys.
 * Alerts go through a queue whose front is the one offered; answering it removes it, runs its
 * callback and offers the next.
 */
#include "Platform/UI/UIApplication.h"

#include <algorithm>
#include <utility>

namespace velloran {

std::shared_ptr<UIStatusItem> UIApplication::makeStatusItem(UIStatusItem::Length length) {
    auto item = std::make_shared<UIStatusItem>();
    item->length = length;
    statusItems_.push_back(item);
    return item;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
    std::erase_if(*windows_, [](const auto& weak) { return weak.expired(); });
    windows_->push_back(window);
    std::weak_ptr<WindowStack> stack = windows_;
    window->listing_.broughtForward = [stack](UIWindow& front) {
        auto windows = stack.lock();
        if (!windows) return;
        auto at = std::find_if(windows->begin(), windows->end(), [&](const auto& weak) { return weak.lock().get() == &front; });
        // Moves the window to the end and keeps the order of the rest: with A, B, C and B brought
        // forward, the list becomes A, C, B.
        if (at != windows->end()) std::rotate(at, at + 1, windows->end());
        for (const auto& weak : *windows)
            if (auto other = weak.lock(); other && other.get() != &front) other->resignKey();
    };
    window->listing_.closedWithKeys = [stack] {
        auto windows = stack.lock();
        if (!windows) return;
        // From the front backwards, so the nearest visible window gets the keys; dead and hidden
        // ones are passed over.
        for (auto weak = windows->rbegin(); weak != windows->rend(); ++weak) {
            auto behind = weak->lock();
            if (!behind || !behind->isVisible()) continue;
            behind->key_ = true;
            return;
        }
    };
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> alive;
    for (const auto& weak : *windows_)
        if (auto window = weak.lock()) alive.push_back(std::move(window));
    return alive;
}

void UIApplication::addPanel(const std::shared_ptr<UIPanel>& panel) {
    std::erase_if(panels_, [](const auto& weak) { return weak.expired(); });
    panels_.push_back(panel);
}

std::vector<std::shared_ptr<UIPanel>> UIApplication::panels() const {
    std::vector<std::shared_ptr<UIPanel>> alive;
    for (const auto& weak : panels_)
        if (auto panel = weak.lock()) alive.push_back(std::move(panel));
    return alive;
}

std::shared_ptr<UIWindow> UIApplication::window(std::string_view title) const {
    for (auto& window : windows())
        if (window->title() == title) return window;
    return nullptr;
}

void UIApplication::runModal(const UIAlert& alert, std::function<void(size_t button)> answered) {
    alerts_.push_back(alert);
    modal_.push_back({alert, std::move(answered)});
    // Only an alert that finds the queue empty is offered here; one added while an answer runs is
    // offered when answerModal ends.
    if (modal_.size() == 1 && !answering_) offerWaitingAlert();
}

void UIApplication::offerWaitingAlert() {
    if (!modal_.empty() && !(onAlert && onAlert(modal_.front().alert))) {
        if (onUnseenAlert) onUnseenAlert(modal_.front().alert);
        // Answering offers the next alert in turn, so with no one to show them the whole queue is
        // worked off in order.
        answerModal(0);
        return;
    }
    // Also reached with an empty queue, so that an answered alert is drawn away.
    setNeedsDisplay();
}

void UIApplication::answerModal(size_t button) {
    if (modal_.empty() || button >= modal_.front().alert.buttons.size()) return;
    auto answered = std::move(modal_.front().answered);
    // Removed before the callback runs, so that modalAlert no longer gives it and the callback can
    // queue another.
    modal_.pop_front();
    // The next alert shows once this answer has been acted on, as a modal session ends before its result
    // is used.
    bool outer = std::exchange(answering_, true);
    if (answered) answered(button);
    // Restored, not cleared: an answer given inside another's callback must leave the flag set
    // until the outer one ends.
    answering_ = outer;
    offerWaitingAlert();
}

void UIApplication::alertDrawerChanged() { offerWaitingAlert(); }

void UIApplication::beginOpenPanel(const UIOpenPanelRequest& request,
                                   const std::function<void(UIPanelAnswer)>& completion) {
    openRequests_.push_back(request);
    // A queued answer without a location is a cancel; only an empty queue means unavailable.
    UIPanelAnswer answer{.unavailable = openAnswers_.empty()};
    if (!answer.unavailable) {
        answer.location = std::move(openAnswers_.front());
        openAnswers_.pop_front();
    }
    // Runs before this method returns.
    if (completion) completion(std::move(answer));
}

UIPanelAnswer UIApplication::runSavePanel(const UISavePanelRequest& request) {
    saveRequests_.push_back(request);
    if (saveAnswers_.empty()) return {.unavailable = true};
    auto answer = std::move(saveAnswers_.front());
    saveAnswers_.pop_front();
    return {.location = std::move(answer)};
}

void UIApplication::terminate() {
    terminationRequested_ = true;
    if (onTerminate) onTerminate();
}

}  // namespace velloran
