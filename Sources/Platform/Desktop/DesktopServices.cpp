/*
 * Builds the two sets of services the application can run on: one that works without a session,
 * and one in which the services talk over a session's connection. The second starts as a copy of
 * the first and has its members replaced, so in both sets each service pointer is set and only
 * `connection` tells them apart.
 */
#include "Platform/Desktop/DesktopServices.h"

#include "Platform/Desktop/SessionAccessibility.h"
#include "Platform/Desktop/SessionAppleEvents.h"
#include "Platform/Desktop/SessionEventPosting.h"
#include "Platform/Desktop/SessionEventTaps.h"
#include "Platform/Desktop/SessionHotKeys.h"
#include "Platform/Desktop/SessionPasteboards.h"
#include "Platform/Desktop/SessionPermissions.h"
#include "Platform/Desktop/SessionScreens.h"
#include "Platform/Desktop/SessionSystemInformation.h"
#include "Platform/Desktop/SessionWorkspace.h"

namespace velloran {

// Makes new objects at each call, the local pasteboards among them, so a caller who wants the same
// pasteboards again must keep the result. The initializers have to follow the order in which the
// struct declares its members.
DesktopServices DesktopServices::unserved() {
    return {
        .connection = nullptr,
        .accessibility = std::make_shared<UnservedAccessibility>(),
        .pasteboards = std::make_shared<LocalPasteboards>(),
        .eventPosting = std::make_shared<UnservedEventPosting>(),
        .permissions = std::make_shared<UnservedPermissions>(),
        .eventTaps = std::make_shared<UnservedEventTaps>(),
        .workspace = std::make_shared<DesktopWorkspace>(),
        .screens = std::make_shared<UnservedScreens>(),
        .hotKeys = std::make_shared<UnservedHotKeys>(),
        .appleEvents = std::make_shared<UnservedAppleEvents>(),
        .systemInformation = std::make_shared<LocalSystemInformation>(),
    };
}

DesktopServices DesktopServices::served(std::shared_ptr<SessionConnection> connection) {
    // A service added to the struct and to unserved() but not replaced below keeps its unserved
    // form here instead of being null.
    DesktopServices services = unserved();
    services.accessibility = std::make_shared<SessionAccessibility>(connection);
    services.pasteboards = std::make_shared<SessionPasteboards>(connection);
    services.eventPosting = std::make_shared<SessionEventPosting>(connection);
    services.permissions = std::make_shared<SessionPermissions>(connection);
    services.eventTaps = std::make_shared<SessionEventTaps>(connection);
    services.workspace = std::make_shared<SessionWorkspace>(connection);
    services.appleEvents = std::make_shared<SessionAppleEvents>(connection);
    services.screens = std::make_shared<SessionScreens>(connection);
    services.hotKeys = std::make_shared<SessionHotKeys>(connection);
    services.systemInformation = std::make_shared<SessionSystemInformation>(connection);
    // Moved only after the services above have been given the pointer; moved earlier, it would
    // reach the later ones as null.
    services.connection = std::move(connection);
    return services;
}

}  // namespace velloran
