#include "Platform/UI/UIApplication.h"

namespace velloran {

std::shared_ptr<UIStatusItem> UIApplication::makeStatusItem(UIStatusItem::Length length) {
    auto item = std::make_shared<UIStatusItem>();
    item->length = length;
    statusItems_.push_back(item);
    return item;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) { windows_.push_back(window); }

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> alive;
    for (const auto& weak : windows_)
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

void UIApplication::runModal(const UIAlert& alert) {
    alerts_.push_back(alert);
    if (onAlert) onAlert(alert);
}

void UIApplication::beginOpenPanel(const UIOpenPanelRequest& request,
                                   const std::function<void(std::optional<std::filesystem::path>)>& completion) {
    openRequests_.push_back(request);
    std::optional<std::filesystem::path> answer;
    if (!openAnswers_.empty()) {
        answer = std::move(openAnswers_.front());
        openAnswers_.pop_front();
    }
    if (completion) completion(std::move(answer));
}

std::optional<std::filesystem::path> UIApplication::runSavePanel(const UISavePanelRequest& request) {
    saveRequests_.push_back(request);
    if (saveAnswers_.empty()) return std::nullopt;
    auto answer = std::move(saveAnswers_.front());
    saveAnswers_.pop_front();
    return answer;
}

void UIApplication::terminate() {
    terminationRequested_ = true;
    if (onTerminate) onTerminate();
}

}  // namespace velloran
