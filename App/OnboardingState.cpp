/*
 * Gathers what the onboarding checklist shows by asking the model's service and the permissions
 * object, and puts each answer in a published value. The constructor reads once; after
 * startRefreshing() a repeating timer on the main queue reads again until the timer is dropped.
 */
#include "App/OnboardingState.h"

#include <algorithm>

#include "App/AppModel.h"
#include "NoteService/NoteService.h"

namespace velloran {

OnboardingState::OnboardingState(std::shared_ptr<AppModel> model, std::shared_ptr<Permissions> permissions,
                                 TaskQueue& mainQueue)
    : model_(std::move(model)), permissions_(std::move(permissions)), mainQueue_(mainQueue) {
    refresh();
}

void OnboardingState::refresh() {
    databaseReadable_.set(model_->service().databaseReadableNow());
    automation_.set(automationStatus(*permissions_));
    accessibility_.set(permissions_->accessibilityTrusted());
    inputMonitoring_.set(permissions_->canListenToEvents());
    bool keyStored = false;
    // A throw leaves keyStored false, so the model step shows as not configured until a later
    // refresh succeeds.
    try {
        auto providers = model_->service().providerDrafts();
        keyStored = std::any_of(providers.begin(), providers.end(), [](const auto& p) { return p.hasKey; });
    } catch (const std::exception&) {
        // No providers to show this time.
    }
    hasModel_.set(keyStored);
}

void OnboardingState::startRefreshing() {
    if (timer_) return;
    // Captured weakly because this object owns the timer. The object must be held by a shared_ptr,
    // or every tick finds nothing to refresh.
    timer_ = Timer::repeating(mainQueue_, Clock::seconds(refreshInterval), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refresh();
    });
}

std::optional<bool> OnboardingState::automationStatus(const Permissions& permissions) {
    return permissions.automation(notesBundleIdentifier);
}

}  // namespace velloran
