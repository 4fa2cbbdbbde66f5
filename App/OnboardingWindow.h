#pragma once

#include <functional>
#include <memory>
#include <string>

#include "App/AppPlatform.h"
#include "App/KeptWindow.h"
#include "App/OnboardingView.h"

namespace velloran {

class AppModel;
class OnboardingState;

// The onboarding window: the checklist's state, read again every 1.5 s while the window shows, and what
// its own buttons do (完成 records that onboarding was completed, the editor switch reloads the editor);
// its other buttons are the application's actions. Made at its first opening and kept. Main thread only.
class OnboardingWindow {
public:
    // `actions`: the application's, the window's own left empty. `alert` shows a sentence as the
    // application's alert.
    OnboardingWindow(AppPlatform platform, std::shared_ptr<AppModel> model, OnboardingActions actions,
                     std::function<void(const std::string&)> alert);
    OnboardingWindow(const OnboardingWindow&) = delete;
    OnboardingWindow& operator=(const OnboardingWindow&) = delete;

    void open();
    bool isVisible() const { return window_.isVisible(); }
    // The Notes folder was chosen and its grant saved: the first step offers the relaunch.
    void databaseChosen();
    // The application quits: the checklist stops asking.
    void stop();

private:
    WindowContent content();
    void complete();

    AppPlatform platform_;
    std::shared_ptr<AppModel> model_;
    OnboardingActions actions_;
    std::function<void(const std::string&)> alert_;
    std::shared_ptr<OnboardingState> state_;
    KeptWindow window_;
};

}  // namespace velloran
