// script.*: the script host's reads and changes of the library, made where the open note lives.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "NotesSim/ScriptLibrary.h"
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"

namespace velloran::SessionCalls {

namespace {

// A caller that means another library is refused with illegalArgument, and goes to that library itself.
void requireOwnLibrary(SessionCore& core, const SessionArguments& arguments) {
    std::error_code error;
    if (!std::filesystem::equivalent(arguments.text("database"), core.database(), error))
        throw CallRefused{AXError::illegalArgument};
}

// The library's own failure travels as its message, for the script host to report.
template <class Work>
AXResult<SessionValue> stateAfter(Work work) {
    try {
        return SessionValue(SessionDict{{"state", work().dump()}});
    } catch (const std::exception& failure) {
        return SessionValue(SessionDict{{"failure", std::string(failure.what())}});
    }
}

// Callers that predate the scope ask for every note.
ScriptLibrary::NoteScope noteScope(const SessionArguments& arguments) {
    try {
        return arguments.has("notes") ? ScriptLibrary::noteScope(arguments.text("notes")) : std::nullopt;
    } catch (const std::invalid_argument&) {
        throw CallRefused{AXError::illegalArgument};
    }
}

bool showsNotes(const nlohmann::json& changes) {
    return std::any_of(changes.begin(), changes.end(), [](const nlohmann::json& change) {
        return change.is_object() && change.value("op", "") == "select";
    });
}

}  // namespace

void addScripts(CallTable& table) {
    table.add(SessionMethod::scriptState, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        requireOwnLibrary(core, arguments);
        // A script reads what the window shows, so Notes saves what it holds first.
        core.notes().saveNow();
        auto notes = noteScope(arguments);
        return stateAfter([&] { return ScriptLibrary::state(core.database(), notes); });
    });
    table.add(SessionMethod::scriptApply, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        requireOwnLibrary(core, arguments);
        auto changes = nlohmann::json::parse(arguments.text("changes"), nullptr, false);
        if (!changes.is_array()) throw CallRefused{AXError::illegalArgument};
        auto notes = noteScope(arguments);
        core.notes().saveNow();
        if (arguments.boolean("preview"))
            return stateAfter([&] { return ScriptLibrary::preview(core.database(), changes, notes); });
        auto answer = stateAfter([&] {
            auto made = ScriptLibrary::apply(core.database(), changes);
            auto state = ScriptLibrary::state(core.database(), notes);
            state["made"] = made;
            return state;
        });
        // The changes made before a failing one stay, and the open note shows them too.
        core.notes().storeChanged();
        // A script that shows a note brings it up in the window, with Notes in front.
        if (showsNotes(changes) && core.notes().openSelected()) core.activate(NotesApp::bundleID);
        return answer;
    });
}

}  // namespace velloran::SessionCalls
