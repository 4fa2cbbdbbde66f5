/*
 * Routes workspace requests to the desktop session and turns its application dictionaries into
 * RunningApplication values. The direct query and the activation events share one decoder, so both
 * accept the same form.
 */
#include "Platform/Desktop/SessionWorkspace.h"

namespace velloran {

namespace {

// Owns the subscription, so that it lives as long as the observation the caller holds.
class SessionActivations : public ActivationObservation {
public:
    explicit SessionActivations(SessionConnection::Subscription subscription) : subscription_(std::move(subscription)) {}

private:
    SessionConnection::Subscription subscription_;
};

}  // namespace

SessionWorkspace::SessionWorkspace(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

// Both members are required, and the pid must be a whole number: 41.5 or a pid sent as text gives
// none.
std::optional<RunningApplication> SessionWorkspace::application(const SessionDict& dict) {
    const auto* pid = member(dict, "pid");
    const auto* bundle = member(dict, "bundleID");
    if (!pid || !pid->integer() || !bundle || !bundle->text()) return std::nullopt;
    return RunningApplication{static_cast<int32_t>(*pid->integer()), *bundle->text()};
}

bool SessionWorkspace::open(const std::string& url) {
    if (!url.starts_with("notes://")) return DesktopWorkspace::open(url);
    return connection_->call(SessionMethod::workspaceOpen, {{"url", url}}, timeout_).ok();
}

// Only the bundle identifier is sent, so the pid has no part in choosing the application.
bool SessionWorkspace::activate(const RunningApplication& application) {
    return connection_->call(SessionMethod::workspaceActivate, {{"bundleID", application.bundleIdentifier}}, timeout_).ok();
}

std::optional<RunningApplication> SessionWorkspace::frontmostApplication() const {
    auto answer = connection_->call(SessionMethod::workspaceFrontmost, {}, timeout_);
    const auto* dict = answer.ok() ? answer.value().as<SessionDict>() : nullptr;
    return dict ? application(*dict) : std::nullopt;
}

std::unique_ptr<ActivationObservation> SessionWorkspace::observeActivations(ActivationHandler activated) {
    // An event that does not decode is skipped without calling the handler. application is static,
    // so the callback needs no pointer to this workspace.
    auto subscription = connection_->onEvent(std::string(SessionEventName::workspaceActivated),
                                             [activated = std::move(activated)](const SessionDict& arguments) {
                                                 if (auto app = application(arguments)) activated(*app);
                                             });
    return std::make_unique<SessionActivations>(std::move(subscription));
}

}  // namespace velloran
