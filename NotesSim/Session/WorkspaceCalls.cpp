// workspace.*, hands.activate: which application is frontmost, and the user switching to another.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"

namespace velloran::SessionCalls {

void addWorkspace(CallTable& table) {
    table.add(SessionMethod::workspaceFrontmost, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        auto front = core.frontmost();
        return AXResult<SessionValue>(SessionDict{{"pid", front.pid}, {"bundleID", front.bundleIdentifier}});
    });
    table.add(SessionMethod::handsActivate, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.activate(arguments.text("bundleID"))) throw CallRefused{AXError::illegalArgument};
        return AXResult<SessionValue>(SessionValue());
    });
}

}  // namespace velloran::SessionCalls
