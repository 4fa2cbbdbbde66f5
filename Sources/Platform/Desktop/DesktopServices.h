#pragma once

#include <memory>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/AppleEvents.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/EventTaps.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionConnection.h"
#include "Platform/Desktop/SystemInformation.h"
#include "Platform/Permissions.h"
#include "Platform/Workspace.h"

namespace velloran {

// What the desktop offers the application beside its own code: served by the NotesSim desktop session
// when one runs, each in its unserved form when none does.
struct DesktopServices {
    std::shared_ptr<SessionConnection> connection;  // none: unserved
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Pasteboards> pasteboards;
    std::shared_ptr<EventPosting> eventPosting;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<EventTaps> eventTaps;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<HotKeys> hotKeys;
    std::shared_ptr<AppleEvents> appleEvents;
    std::shared_ptr<SystemInformation> systemInformation;

    static DesktopServices unserved();
    // The session's services over the connection; what the session does not serve yet stays unserved.
    static DesktopServices served(std::shared_ptr<SessionConnection> connection);
};

}  // namespace velloran
