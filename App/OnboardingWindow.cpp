#include "App/OnboardingWindow.h"

#include "App/AppModel.h"
#include "App/OnboardingState.h"

namespace velloran {

OnboardingWindow::OnboardingWindow(AppPlatform platform, std::shared_ptr<AppModel> model, OnboardingActions actions,
                                   std::function<void(const std::string&)> alert)
    : platform_(std::move(platform)),
      model_(std::move(model)),
      actions_(std::move(actions)),
      alert_(std::move(alert)),
      window_(platform_.ui, {std::string(OnboardingView::title), {560, 680}, {}}, [this] { return content(); }) {
    actions_.reloadEditor = [model = model_] {
        if (model->editor()) model->editor()->reload();
    };
    actions_.complete = [this] { complete(); };
}

WindowContent OnboardingWindow::content() {
    state_ = std::make_shared<OnboardingState>(model_, platform_.permissions, *platform_.mainLoop);
    // Nobody looks at a closed window: its checklist stops asking until it opens again.
    window_.onClose = [state = state_] { state->stopRefreshing(); };
    auto render = [state = state_, model = model_, actions = actions_, layer = platform_.editorLayer] {
        // Without a settings window there is nowhere to configure a model, and the button says so by
        // being disabled; the window comes with the editor layer, which a session started later builds.
        if (layer->isAvailable()) return OnboardingView::render(*state, model->editorSettings(), actions);
        auto withoutSettings = actions;
        withoutSettings.openModelSettings = nullptr;
        return OnboardingView::render(*state, model->editorSettings(), withoutSettings);
    };
    auto opened = [state = state_] {
        state->refresh();
        state->startRefreshing();
    };
    return {std::move(render), std::move(opened)};
}

void OnboardingWindow::open() { window_.open(); }

void OnboardingWindow::databaseChosen() {
    if (state_) state_->markDatabaseChosen();
}

void OnboardingWindow::stop() {
    if (state_) state_->stopRefreshing();
}

void OnboardingWindow::complete() {
    try {
        platform_.defaults->set("onboarding.completedVersion", 1);
    } catch (const std::exception&) {
        alert_("使用引导没有记下已完成：设置文件“" + platform_.defaults->file().string() + "”写不进去，下次启动时还会打开。");
    }
    window_.close();
}

}  // namespace velloran
