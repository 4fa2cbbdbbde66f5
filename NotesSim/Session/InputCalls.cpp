// post.*, permissions.*, input.*, system.*: synthetic events, what the user allows the application, and
// the system it runs on.
#include "NotesSim/Editor/NotesApp.h"
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Unicode.h"

namespace velloran::SessionCalls {

void addInput(CallTable& table) {
    table.add(SessionMethod::postKey, [](SessionCore& core, SessionPeer& peer, const SessionArguments& arguments) {
        int64_t keyCode = arguments.integer("keyCode");
        bool down = arguments.boolean("down");
        int64_t flags = arguments.integer("flags");
        if (keyCode < 0 || keyCode > 0xFFFF || flags < 0) throw CallRefused{AXError::illegalArgument};
        // As on the platform, an event posted without the permission, or to another process, is dropped
        // silently; one that is posted passes the taps and reaches Notes later, never inside the call
        // that posted it.
        std::optional<int32_t> toProcess;
        if (arguments.has("pid")) toProcess = static_cast<int32_t>(arguments.integer("pid"));
        if (toProcess && *toProcess != core.notes().pid()) return AXResult<SessionValue>(SessionValue());
        if (core.grants().post && down) {
            int64_t userData = arguments.has("userData") ? arguments.integer("userData") : 0;
            std::u16string characters = arguments.has("characters") ? Unicode::toUTF16(arguments.text("characters")) : u"";
            SessionKey key{.keyCode = static_cast<uint16_t>(keyCode),
                           .flags = static_cast<uint64_t>(flags),
                           .userData = userData,
                           .characters = std::move(characters),
                           .toProcess = toProcess};
            core.keyboard().recompose(peer.id(), key);
            core.loop().async([keyboard = core.keyboardLater(), key] {
                if (auto live = keyboard.lock()) live->press(key);
            });
        }
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::postMouse, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        const auto* point = arguments.value("point").as<SessionPoint>();
        if (!point) throw CallRefused{AXError::illegalArgument};
        // Only the press acts; like a key, the click reaches Notes later.
        if (core.grants().post && arguments.boolean("down")) {
            core.loop().async([notes = core.notesLater(), at = *point] {
                if (auto live = notes.lock()) live->click(at);
            });
        }
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::permissionsState, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        const auto& grants = core.grants();
        return AXResult<SessionValue>(SessionDict{
            {"trusted", grants.accessibility},
            {"input", std::string(toString(grants.input))},
            {"post", grants.post},
            {"idleSeconds", grants.idleSeconds},
            // The script host always reaches Notes in the session.
            {"automation", SessionDict{{std::string(NotesApp::bundleID), true}}},
        });
    });
    table.add(SessionMethod::permissionsRequest, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto kind = arguments.text("kind");
        if (kind != "input" && kind != "post") throw CallRefused{AXError::illegalArgument};
        core.grants().requested.insert(kind);
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::inputIdleSeconds, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        return AXResult<SessionValue>(core.grants().idleSeconds);
    });
    table.add(SessionMethod::systemVersion, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        return AXResult<SessionValue>(OperatingSystem::toString(core.notes().systemVersion()));
    });
}

}  // namespace velloran::SessionCalls
