/*
 * Carries the script host's reads and changes to a running desktop session. connect() opens the
 * control connection that the constructor takes; state() and apply() then pack their arguments
 * into a dictionary and share call(), which sorts the answer: nothing for another library, an
 * exception for a failure or an unusable answer, otherwise the parsed JSON.
 */
#include "NotesSim/Session/SessionScripts.h"

#include <stdexcept>

#include "Platform/Desktop/SessionAddress.h"
#include "Platform/Desktop/SessionSocketChannel.h"

namespace velloran {

std::shared_ptr<SessionConnection> SessionScripts::connect(TaskQueue& loop) {
    auto channel = SessionSocketChannel::connect(SessionAddress::socketPath());
    if (!channel) return nullptr;
    return SessionConnection::open(std::move(channel), loop, {SessionRole::control, "", 0});
}

std::optional<nlohmann::json> SessionScripts::state(const std::filesystem::path& database,
                                                    const ScriptLibrary::NoteScope& notes) {
    // Made absolute here, since the session is another process whose working directory may differ.
    return call(SessionMethod::scriptState, {{"database", std::filesystem::absolute(database).string()},
                                             {"notes", ScriptLibrary::text(notes)}});
}

std::optional<nlohmann::json> SessionScripts::apply(const std::filesystem::path& database, const nlohmann::json& changes,
                                                    bool preview, const ScriptLibrary::NoteScope& notes) {
    // The change list travels as JSON text in one string field, and the scope as text too.
    return call(SessionMethod::scriptApply, {{"database", std::filesystem::absolute(database).string()},
                                             {"changes", changes.dump()},
                                             {"preview", preview},
                                             {"notes", ScriptLibrary::text(notes)}});
}

std::optional<nlohmann::json> SessionScripts::call(SessionMethod method, SessionDict arguments) {
    auto answer = connection_->call(method, std::move(arguments), callTimeout);
    if (!answer.ok() && answer.error() == AXError::illegalArgument) return std::nullopt;  // another library
    // An error other than illegalArgument and an answer that is not a dictionary both leave this
    // null, so they end in the same exception.
    const auto* fields = answer.ok() ? answer.value().as<SessionDict>() : nullptr;
    if (!fields) throw std::runtime_error("桌面会话没有应答");
    // Looked at before the state, so that the session's own message reaches the caller.
    if (const auto* failure = member(*fields, "failure"); failure && failure->text()) throw std::runtime_error(*failure->text());
    const auto* state = member(*fields, "state");
    if (!state || !state->text()) throw std::runtime_error("桌面会话没有应答");
    return nlohmann::json::parse(*state->text());
}

}  // namespace velloran
