#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/UI/ViewNode.h"

namespace velloran {

class EditorSettings;
class OnboardingState;

// What the onboarding window's buttons do; the delegate supplies them.
struct OnboardingActions {
    std::function<void()> chooseDatabase;
    std::function<void()> requestAutomation;
    std::function<void()> openModelSettings;  // empty when there is no settings window to open
    std::function<void()> installCLI;
    std::function<void()> copyMCP;
    std::function<void()> relaunch;
    std::function<void()> reloadEditor;
    std::function<void()> complete;  // records that onboarding was completed, then closes the window
    std::function<void(const std::string& url)> open;
};

// The checklist that takes a new user through what the application needs, drawn from the live state.
namespace OnboardingView {

inline constexpr std::string_view title = "欢迎使用 Quorvel";
inline constexpr std::string_view automationPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
inline constexpr std::string_view accessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view inputMonitoringPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// The steps are identified "step1" to "step5", so that a test can press a button of one step.
ViewNode render(const OnboardingState& state, EditorSettings& settings, const OnboardingActions& actions);

}  // namespace OnboardingView

}  // namespace velloran
