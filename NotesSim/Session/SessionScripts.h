#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "NotesSim/ScriptLibrary.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// The script host's reads and changes of the library (ScriptLibrary), made by the running desktop
// session so that they see the open note as Notes holds it and change it live: `notes-sim
// script-state` and `script-apply` while a session runs.
class SessionScripts {
public:
    // A library's state, or a list of its changes, can take a while on a large library.
    static constexpr Clock::Duration callTimeout = std::chrono::seconds(60);

    // A control client of the session at its socket; none when no session serves it. Its calls wait for
    // their answers without `loop` running.
    static std::shared_ptr<SessionConnection> connect(TaskQueue& loop);

    explicit SessionScripts(std::shared_ptr<SessionConnection> connection) : connection_(std::move(connection)) {}

    // As ScriptLibrary::state, preview and apply with state, of the library at `database`; none when the
    // session runs on another library. Throws std::runtime_error with the library's own message when
    // the change list fails, and when the session does not answer.
    std::optional<nlohmann::json> state(const std::filesystem::path& database,
                                        const ScriptLibrary::NoteScope& notes = std::nullopt);
    std::optional<nlohmann::json> apply(const std::filesystem::path& database, const nlohmann::json& changes, bool preview,
                                        const ScriptLibrary::NoteScope& notes = std::nullopt);

private:
    std::optional<nlohmann::json> call(SessionMethod method, SessionDict arguments);

    std::shared_ptr<SessionConnection> connection_;
};

}  // namespace velloran
