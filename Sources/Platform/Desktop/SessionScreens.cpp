/*
 * Asks the desktop session for its screens and pointer position and turns the answers into plain
 * values. encode and decode are the two directions of one wire form, so a change to a key has to
 * be made in both.
 */
#include "Platform/Desktop/SessionScreens.h"

namespace velloran {

SessionScreens::SessionScreens(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

std::vector<Screen> SessionScreens::screens() {
    auto answer = connection_->call(SessionMethod::screensList, {}, timeout_);
    const auto* list = answer.ok() ? answer.value().as<SessionArray>() : nullptr;
    if (!list) return {};
    std::vector<Screen> screens;
    // An entry that does not decode is skipped and the others keep their order: of three entries
    // with a broken second, the first and third remain.
    for (const auto& value : *list)
        if (auto screen = decode(value)) screens.push_back(*screen);
    return screens;
}

std::optional<SessionPoint> SessionScreens::mouseLocation() {
    auto answer = connection_->call(SessionMethod::mouseLocation, {}, timeout_);
    const auto* point = answer.ok() ? answer.value().as<SessionPoint>() : nullptr;
    return point ? std::optional(*point) : std::nullopt;
}

SessionValue SessionScreens::encode(const Screen& screen) {
    return SessionDict{{"frame", screen.frame}, {"visibleFrame", screen.visibleFrame}};
}

// Both rectangles must be present and of the right kind; a screen with only a frame is refused
// rather than half filled.
std::optional<Screen> SessionScreens::decode(const SessionValue& value) {
    const auto* dict = value.as<SessionDict>();
    if (!dict) return std::nullopt;
    const auto* frame = member(*dict, "frame");
    const auto* visible = member(*dict, "visibleFrame");
    if (!frame || !visible || !frame->as<SessionRect>() || !visible->as<SessionRect>()) return std::nullopt;
    return Screen{*frame->as<SessionRect>(), *visible->as<SessionRect>()};
}

}  // namespace velloran
