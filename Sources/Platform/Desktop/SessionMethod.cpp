/*
 * Keeps one table that ties the calls of the protocol to their wire names and to the roles that
 * may make them, and answers lookups from it in both directions. A method is found by using its
 * enumeration value as the row index, so the row order is part of the contract and is checked at
 * compile time. A wire name is found by scanning the rows. Roles have their own pair of
 * conversions, and mayCall joins the two sides by choosing the permission column that belongs to
 * the role.
 */
#include "Platform/Desktop/SessionMethod.h"

#include <iterator>

#include "Platform/EnumCase.h"

namespace velloran {

namespace {

// Names for the two permission columns, so that a row shows who may call: the third field is
// either app or no, the fourth either control or no.
constexpr bool app = true;
constexpr bool control = true;
constexpr bool no = false;

// A method added in the middle of the enumeration needs its row at the same place here, since
// facts() indexes by the enumeration value. The wire names must stay distinct, because parsing
// takes the first row that matches.
constexpr SessionMethodFacts table[] = {
    {SessionMethod::axIsTrusted, "ax.isTrusted", app, no},
    {SessionMethod::axAttribute, "ax.attribute", app, no},
    {SessionMethod::axParameterizedAttribute, "ax.parameterizedAttribute", app, no},
    {SessionMethod::axSetAttribute, "ax.setAttribute", app, no},
    {SessionMethod::axPerformAction, "ax.performAction", app, no},
    {SessionMethod::axObserve, "ax.observe", app, no},
    {SessionMethod::axUnobserve, "ax.unobserve", app, no},
    {SessionMethod::axElementAtPosition, "ax.elementAtPosition", app, no},
    {SessionMethod::axAttributes, "ax.attributes", app, no},
    {SessionMethod::axFocusedAttributes, "ax.focusedAttributes", app, no},
    {SessionMethod::pasteboardChangeCount, "pasteboard.changeCount", app, control},
    {SessionMethod::pasteboardItems, "pasteboard.items", app, control},
    {SessionMethod::pasteboardItemData, "pasteboard.itemData", app, control},
    {SessionMethod::pasteboardTypes, "pasteboard.types", app, control},
    {SessionMethod::pasteboardData, "pasteboard.data", app, control},
    {SessionMethod::pasteboardClear, "pasteboard.clear", app, control},
    {SessionMethod::pasteboardWrite, "pasteboard.write", app, control},
    {SessionMethod::tapCreate, "tap.create", app, no},
    {SessionMethod::tapEnable, "tap.enable", app, no},
    {SessionMethod::tapRemove, "tap.remove", app, no},
    {SessionMethod::tapVerdict, "tap.verdict", app, no},
    {SessionMethod::postKey, "post.key", app, no},
    {SessionMethod::postMouse, "post.mouse", app, no},
    {SessionMethod::permissionsState, "permissions.state", app, control},
    {SessionMethod::permissionsRequest, "permissions.request", app, no},
    {SessionMethod::inputIdleSeconds, "input.idleSeconds", app, no},
    {SessionMethod::workspaceFrontmost, "workspace.frontmost", app, control},
    {SessionMethod::workspaceReveal, "workspace.reveal", app, no},
    {SessionMethod::workspaceOpen, "workspace.open", app, no},
    {SessionMethod::workspaceActivate, "workspace.activate", app, no},
    {SessionMethod::appleEventSend, "appleEvent.send", app, no},
    {SessionMethod::systemVersion, "system.version", app, control},
    {SessionMethod::windowMakeKey, "window.makeKey", app, no},
    {SessionMethod::windowPresent, "window.present", app, no},
    {SessionMethod::screensList, "screens.list", app, control},
    {SessionMethod::mouseLocation, "mouse.location", app, control},
    {SessionMethod::hotkeyRegister, "hotkey.register", app, no},
    {SessionMethod::hotkeyUnregister, "hotkey.unregister", app, no},
    {SessionMethod::handsType, "hands.type", no, control},
    {SessionMethod::handsKey, "hands.key", no, control},
    {SessionMethod::handsSelect, "hands.select", no, control},
    {SessionMethod::handsMenu, "hands.menu", no, control},
    {SessionMethod::handsCompose, "hands.compose", no, control},
    {SessionMethod::handsCommit, "hands.commit", no, control},
    {SessionMethod::handsOpenNote, "hands.openNote", no, control},
    {SessionMethod::handsGrant, "hands.grant", no, control},
    {SessionMethod::handsRevoke, "hands.revoke", no, control},
    {SessionMethod::handsActivate, "hands.activate", no, control},
    {SessionMethod::handsSetIdle, "hands.setIdle", no, control},
    {SessionMethod::handsSetSystemVersion, "hands.setSystemVersion", no, control},
    {SessionMethod::handsSetFaults, "hands.setFaults", no, control},
    {SessionMethod::observeNote, "observe.note", no, control},
    {SessionMethod::handsClick, "hands.click", no, control},
    {SessionMethod::handsScroll, "hands.scroll", no, control},
    {SessionMethod::observePicture, "observe.picture", no, control},
    {SessionMethod::handsClickWindow, "hands.clickWindow", no, control},
    {SessionMethod::handsClickStatusItem, "hands.clickStatusItem", no, control},
    {SessionMethod::handsPickMenu, "hands.pickMenu", no, control},
    {SessionMethod::handsCloseWindow, "hands.closeWindow", no, control},
    {SessionMethod::handsAnswerAlert, "hands.answerAlert", no, control},
    {SessionMethod::observeWindows, "observe.windows", no, control},
    {SessionMethod::scriptState, "script.state", no, control},
    {SessionMethod::scriptApply, "script.apply", no, control},
    {SessionMethod::handsRelaunchNotes, "hands.relaunchNotes", no, control},
};

// Compares each row's method with the row's own position. If the first two rows were swapped, row
// 0 would hold axAttribute, whose value is 1, and the result would be false.
constexpr bool rowsInOrder() {
    for (size_t i = 0; i < std::size(table); ++i)
        if (static_cast<size_t>(table[i].method) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "one row per method, in the order of the enumeration");
// The order check sees only rows that exist, so a method appended to the enumeration alone would
// pass it. With N rows the valid values are 0 to N-1; a method with the value N means that a row
// is missing.
static_assert(!isEnumCase<static_cast<SessionMethod>(std::size(table))>(), "a method without a row");

}  // namespace

std::string_view toString(SessionRole role) {
    switch (role) {
        case SessionRole::app: return "app";
        case SessionRole::control: return "control";
        case SessionRole::session: return "session";
    }
    // Reached only by a value outside the enumeration, such as one cast from a number.
    return "";
}

// Compares against toString, so both directions share one spelling. The match is exact: "app"
// gives a role, "App" gives none. The roles are listed by hand here, so a new one must be added to
// the list to be parsed.
std::optional<SessionRole> parseSessionRole(std::string_view name) {
    for (auto role : {SessionRole::app, SessionRole::control, SessionRole::session})
        if (toString(role) == name) return role;
    return std::nullopt;
}

// Indexes without a range check, so the method must be a declared one; the two static assertions
// make that enough. The reference points into the constant table and stays valid for the whole
// run.
const SessionMethodFacts& facts(SessionMethod method) { return table[static_cast<size_t>(method)]; }

std::string_view toString(SessionMethod method) { return facts(method).wireName; }

// Returns none for a name that no row has, which lets a caller tell an unknown method from one
// that the role may not call.
std::optional<SessionMethod> parseSessionMethod(std::string_view name) {
    for (const auto& row : table)
        if (row.wireName == name) return row.method;
    return std::nullopt;
}

// For example, tapCreate is allowed to app and refused to control, handsType the other way round,
// and pasteboardData is open to both.
bool mayCall(SessionRole role, SessionMethod method) {
    switch (role) {
        case SessionRole::app: return facts(method).forApp;
        case SessionRole::control: return facts(method).forControl;
        // The session answers calls and makes none, whatever the row says.
        case SessionRole::session: return false;
    }
    return false;
}

}  // namespace velloran
