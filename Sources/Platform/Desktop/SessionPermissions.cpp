/*
 * Answers permission questions by asking the desktop session over the shared connection. Two kinds
 * of question have their own call, accessibility trust and idle time; the rest are read out of the
 * dictionary that state() fetches afresh each time. Nothing is cached, so every answer is current
 * but costs a round trip.
 */
#include "Platform/Desktop/SessionPermissions.h"

#include <limits>

namespace velloran {

// permissions.state answers {"trusted": bool, "input": "granted"|"denied"|"undetermined", "post": bool,
// "idleSeconds": number, "automation": {bundle identifier: bool}}.

SessionPermissions::SessionPermissions(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

// A failed call and an answer that is not a dictionary both become an empty dictionary, so the
// readers below need only handle missing members.
SessionDict SessionPermissions::state() const {
    auto answer = connection_->call(SessionMethod::permissionsState, {}, timeout_);
    if (!answer.ok()) return {};
    const auto* dict = answer.value().as<SessionDict>();
    return dict ? *dict : SessionDict{};
}

bool SessionPermissions::accessibilityTrusted() const {
    auto answer = connection_->call(SessionMethod::axIsTrusted, {{"prompt", false}}, timeout_);
    return answer.ok() && answer.value().boolean().value_or(false);
}

// The same method as accessibilityTrusted, with the prompt turned on. The answer is dropped; a
// caller learns the outcome by asking accessibilityTrusted again.
void SessionPermissions::requestAccessibility() {
    connection_->call(SessionMethod::axIsTrusted, {{"prompt", true}}, timeout_);
}

namespace {

// A missing member, a value that is not text and a word parseAccessState does not know all read as
// undetermined, never as granted.
AccessState inputIn(const SessionDict& state) {
    const auto* input = member(state, "input");
    const auto* text = input ? input->text() : nullptr;
    return text ? parseAccessState(*text).value_or(AccessState::undetermined) : AccessState::undetermined;
}

bool flagIn(const SessionDict& state, std::string_view name) {
    const auto* flag = member(state, name);
    return flag && flag->boolean().value_or(false);
}

}  // namespace

AccessState SessionPermissions::inputMonitoring() const { return inputIn(state()); }

bool SessionPermissions::canListenToEvents() const { return inputMonitoring() == AccessState::granted; }

void SessionPermissions::requestListenToEvents() {
    connection_->call(SessionMethod::permissionsRequest, {{"kind", "input"}}, timeout_);
}

bool SessionPermissions::canPostEvents() const { return flagIn(state(), "post"); }

// Without a usable answer the idle time is infinite, so a caller waiting for a quiet moment sees
// no recent input.
double SessionPermissions::secondsSinceLastInputEvent() const {
    auto answer = connection_->call(SessionMethod::inputIdleSeconds, {}, timeout_);
    if (!answer.ok()) return std::numeric_limits<double>::infinity();
    return answer.value().number().value_or(std::numeric_limits<double>::infinity());
}

// One fetch serves all four fields, so they describe the same moment; calling the single getters
// would take several round trips.
PermissionStates SessionPermissions::states() const {
    auto held = state();
    const auto* idle = member(held, "idleSeconds");
    return {.accessibilityTrusted = flagIn(held, "trusted"),
            .canListenToEvents = inputIn(held) == AccessState::granted,
            .canPostEvents = flagIn(held, "post"),
            .secondsSinceLastInputEvent = idle ? idle->number().value_or(std::numeric_limits<double>::infinity())
                                               : std::numeric_limits<double>::infinity()};
}

// None means the session named no boolean for this bundle, which differs from false, a recorded
// refusal.
std::optional<bool> SessionPermissions::automation(std::string_view bundleIdentifier) const {
    auto held = state();
    const auto* table = member(held, "automation");
    const auto* byBundle = table ? table->as<SessionDict>() : nullptr;
    const auto* allowed = byBundle ? member(*byBundle, bundleIdentifier) : nullptr;
    return allowed ? allowed->boolean() : std::nullopt;
}

}  // namespace velloran
