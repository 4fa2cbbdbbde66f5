#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Permissions.h"
#include "Platform/TaskQueue.h"
#include "Platform/Timer.h"
#include "Platform/UI/ChangePublisher.h"

namespace velloran {

class AppModel;

// The live state of the onboarding checklist: read again every 1.5 s while the window is shown, so the
// window follows what the user grants elsewhere. Main thread only, except automationStatus().
class OnboardingState : public std::enable_shared_from_this<OnboardingState> {
public:
    static constexpr std::string_view notesBundleIdentifier = "com.apple.Notes";
    static constexpr double refreshInterval = 1.5;

    // Reads the state once; refreshing starts with startRefreshing().
    OnboardingState(std::shared_ptr<AppModel> model, std::shared_ptr<Permissions> permissions, TaskQueue& mainQueue);
    OnboardingState(const OnboardingState&) = delete;
    OnboardingState& operator=(const OnboardingState&) = delete;

    ChangePublisher& changes() { return changes_; }
    bool databaseReadable() const { return databaseReadable_.get(); }
    // Set once the user has chosen the Notes folder here and its bookmark was saved; never reset.
    bool databaseChosen() const { return databaseChosen_.get(); }
    // None when Notes is not running.
    std::optional<bool> automation() const { return automation_.get(); }
    bool accessibility() const { return accessibility_.get(); }
    bool inputMonitoring() const { return inputMonitoring_.get(); }
    // At least one model provider has its key stored.
    bool hasModel() const { return hasModel_.get(); }

    void markDatabaseChosen() { databaseChosen_.set(true); }
    // Reads the five live values again.
    void refresh();
    // The refresh runs only while someone looks: started when the window shows, stopped when it closes.
    void startRefreshing();
    void stopRefreshing() { timer_.reset(); }
    bool isRefreshing() const { return timer_ != nullptr; }

    // Whether this process may automate Notes, asked without prompting; none when Notes is not running.
    // Any thread.
    static std::optional<bool> automationStatus(const Permissions& permissions);

private:
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<Permissions> permissions_;
    TaskQueue& mainQueue_;
    ChangePublisher changes_;
    Published<bool> databaseReadable_{changes_, false};
    Published<bool> databaseChosen_{changes_, false};
    Published<std::optional<bool>> automation_{changes_, std::nullopt};
    Published<bool> accessibility_{changes_, false};
    Published<bool> inputMonitoring_{changes_, false};
    Published<bool> hasModel_{changes_, false};
    std::unique_ptr<Timer> timer_;
};

}  // namespace velloran
