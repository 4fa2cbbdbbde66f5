/*
 * Asks the desktop session for its system version. A failed call, an answer that is not text and
 * text that does not parse all fall back to the version of the system this process runs on.
 */
#include "Platform/Desktop/SessionSystemInformation.h"

namespace velloran {

// system.version answers "MAJOR.MINOR.PATCH".

SessionSystemInformation::SessionSystemInformation(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

OperatingSystem::Version SessionSystemInformation::operatingSystemVersion() {
    auto answer = connection_->call(SessionMethod::systemVersion, {}, timeout_);
    const auto* text = answer.ok() ? answer.value().text() : nullptr;
    auto version = text ? OperatingSystem::parseVersion(*text) : std::nullopt;
    return version.value_or(OperatingSystem::version());
}

}  // namespace velloran
