// workspace.*, hands.activate: which application is frontmost, the user or an application switching to
// another, and Notes opening a note by its link.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"

namespace velloran::SessionCalls {

void addWorkspace(CallTable& table) {
    table.add(SessionMethod::workspaceFrontmost, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        auto front = core.frontmost();
        return AXResult<SessionValue>(SessionDict{{"pid", front.pid}, {"bundleID", front.bundleIdentifier}});
    });
    // Notes' own links: "notes://showNote?identifier=‹UUID›" opens that note and brings Notes to the front.
    table.add(SessionMethod::workspaceOpen, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        constexpr std::string_view showNote = "notes://showNote?identifier=";
        std::string url = arguments.text("url");
        if (!url.starts_with(showNote) || !core.notes().open(url.substr(showNote.size())))
            throw CallRefused{AXError::illegalArgument};
        core.activate(NotesApp::bundleID);
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::workspaceActivate, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.activate(arguments.text("bundleID"))) throw CallRefused{AXError::illegalArgument};
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::handsActivate, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.activate(arguments.text("bundleID"))) throw CallRefused{AXError::illegalArgument};
        return AXResult<SessionValue>(SessionValue());
    });
}

}  // namespace velloran::SessionCalls
