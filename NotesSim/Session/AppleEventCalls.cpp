// appleEvent.*: Apple Events to the session's applications. Notes answers the one event the editor
// sends it: "get all properties of a note by its scripting id", from the library it has open.
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "NotesSim/Editor/NotesApp.h"
#include "NotesSim/ScriptLibrary.h"
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"

namespace velloran::SessionCalls {

namespace {

// The platform's error numbers that Notes and the event manager answer with.
constexpr int32_t eventNotHandled = -1708;
constexpr int32_t noSuchObject = -1728;
constexpr int32_t timedOut = -1712;
constexpr int32_t applicationNotRunning = -600;

AXResult<SessionValue> failed(int32_t number) { return SessionValue(SessionDict{{"error", number}}); }

const std::string* textMember(const SessionDict& record, std::string_view key) {
    const auto* value = member(record, key);
    return value ? value->text() : nullptr;
}

// The scripting id of "every property of note id ‹id›", as an object specifier; none for another
// specifier.
std::optional<std::string> noteOfAllProperties(const SessionDict& parameters) {
    const auto* direct = member(parameters, "----");
    const auto* properties = direct ? direct->as<SessionDict>() : nullptr;
    if (!properties || !textMember(*properties, "want") || *textMember(*properties, "want") != "prop" ||
        !textMember(*properties, "form") || *textMember(*properties, "form") != "prop" ||
        !textMember(*properties, "seld") || *textMember(*properties, "seld") != "pALL")
        return std::nullopt;
    const auto* from = member(*properties, "from");
    const auto* note = from ? from->as<SessionDict>() : nullptr;
    if (!note || !textMember(*note, "want") || *textMember(*note, "want") != "note" || !textMember(*note, "form") ||
        *textMember(*note, "form") != "ID  " || !textMember(*note, "seld"))
        return std::nullopt;
    return *textMember(*note, "seld");
}

// The row key that a note's scripting id ends in: only that note is read for the answer. None for an
// id of another form, which names no note.
ScriptLibrary::NoteScope noteNamed(const std::string& scriptID) {
    constexpr std::string_view marker = "/ICNote/p";
    auto at = scriptID.rfind(marker);
    int64_t key = 0;
    if (at == std::string::npos) return std::vector<int64_t>{};
    const char* first = scriptID.data() + at + marker.size();
    const char* last = scriptID.data() + scriptID.size();
    auto [end, error] = std::from_chars(first, last, key);
    if (error != std::errc() || end != last) return std::vector<int64_t>{};
    return std::vector<int64_t>{key};
}

}  // namespace

void addAppleEvents(CallTable& table) {
    table.add(SessionMethod::appleEventSend, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (arguments.text("bundleID") != NotesApp::bundleID) return failed(applicationNotRunning);
        auto timeout = arguments.value("timeout").number();
        if (!timeout) throw CallRefused{AXError::illegalArgument};
        if (core.appleEventDelay() > std::chrono::duration<double>(*timeout)) return failed(timedOut);
        const auto* parameters = arguments.value("parameters").as<SessionDict>();
        if (!parameters) throw CallRefused{AXError::illegalArgument};
        auto scriptID = noteOfAllProperties(*parameters);
        if (arguments.text("class") != "core" || arguments.text("id") != "getd" || !scriptID) return failed(eventNotHandled);
        // Notes answers from what it holds, so what waits for the save lag is saved first.
        core.notes().saveNow();
        nlohmann::json state;
        try {
            state = ScriptLibrary::state(core.database(), noteNamed(*scriptID));
        } catch (const std::exception&) {
            return failed(eventNotHandled);
        }
        for (const auto& note : state.at("notes")) {
            auto id = "x-coredata://" + state.at("storeUUID").get<std::string>() + "/ICNote/p" +
                      std::to_string(note.at("pk").get<int64_t>());
            if (id != *scriptID) continue;
            SessionDict properties{{"pnam", note.at("name").get<std::string>()},
                                   {"body", note.at("html").get<std::string>()},
                                   {"pwpr", note.at("locked").get<bool>()},
                                   {"shrd", note.at("shared").get<bool>()}};
            return AXResult<SessionValue>(SessionDict{{"reply", SessionDict{{"----", std::move(properties)}}}});
        }
        return AXResult<SessionValue>(SessionDict{{"reply", SessionDict{{"errn", noSuchObject}}}});
    });
}

}  // namespace velloran::SessionCalls
