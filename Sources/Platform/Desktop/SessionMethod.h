#pragma once

#include <optional>
#include <string_view>

namespace velloran {

// Who speaks on a connection to the desktop session: an application (quorvel), a control client
// (tests, the page's hands), or the session itself in its own hello.
enum class SessionRole { app, control, session };

std::string_view toString(SessionRole role);
std::optional<SessionRole> parseSessionRole(std::string_view name);

// The calls of the protocol. The table in SessionMethod.cpp gives each its wire name and who may make
// it; a call family is a group of rows whose names share a prefix.
enum class SessionMethod {
    // ax.*: the accessibility interface of the session's applications
    axIsTrusted,
    axAttribute,
    axParameterizedAttribute,
    axSetAttribute,
    axPerformAction,
    axObserve,
    axUnobserve,
    axElementAtPosition,
    axAttributes,
    axFocusedAttributes,
    // pasteboard.*: the general and the font pasteboard
    pasteboardChangeCount,
    pasteboardItems,
    pasteboardItemData,
    pasteboardTypes,
    pasteboardData,
    pasteboardClear,
    pasteboardWrite,
    // tap.*: the application's taps on the user's key-downs
    tapCreate,
    tapEnable,
    tapRemove,
    tapVerdict,
    // post.*: synthetic input events
    postKey,
    postMouse,
    // permissions.*, input.*
    permissionsState,
    permissionsRequest,
    inputIdleSeconds,
    // workspace.*: the running applications and which one is frontmost; files shown in the file viewer
    workspaceFrontmost,
    workspaceReveal,
    workspaceOpen,
    workspaceActivate,
    // appleEvent.*: Apple Events to the session's applications
    appleEventSend,
    // system.*: facts about the session's system
    systemVersion,
    // window.*: the application's windows in the window server
    windowMakeKey,
    windowPresent,
    // screens.*, mouse.*
    screensList,
    mouseLocation,
    // hotkey.*: key combinations that reach the application whichever application is in front
    hotkeyRegister,
    hotkeyUnregister,
    // hands.*, observe.*: a control client acting as the user and looking at the scene
    handsType,
    handsKey,
    handsSelect,
    handsMenu,
    handsCompose,
    handsCommit,
    handsOpenNote,
    handsGrant,
    handsRevoke,
    handsActivate,
    handsSetIdle,
    handsSetSystemVersion,
    handsSetFaults,
    observeNote,
    handsClick,
    handsScroll,
    observePicture,
    // a control client's hands on the applications' windows and status items, and its look at them
    handsClickWindow,
    handsClickStatusItem,
    handsPickMenu,
    handsCloseWindow,
    handsAnswerAlert,
    observeWindows,
    // script.*: the script host's reads and changes of the library, made by the session
    scriptState,
    scriptApply,
    // Notes quits and starts again, as another process, showing the note it showed
    handsRelaunchNotes,
};

struct SessionMethodFacts {
    SessionMethod method;
    std::string_view wireName;
    bool forApp;
    bool forControl;
};

std::string_view toString(SessionMethod method);
std::optional<SessionMethod> parseSessionMethod(std::string_view name);
const SessionMethodFacts& facts(SessionMethod method);
bool mayCall(SessionRole role, SessionMethod method);

// Events the session sends to an application.
namespace SessionEventName {
// {"registration": number, "element": element, "notification": text}
inline constexpr std::string_view axNotification = "ax.notification";
// {"tap": number, "key": number, "keyCode": number, "flags": number, "userData": number}: a key-down the
// tap holds until the application's verdict
inline constexpr std::string_view tapKey = "tap.key";
// {"tap": number, "reason": "timeout"}: the session disabled the tap
inline constexpr std::string_view tapDisabled = "tap.disabled";
// {"window": number, "keyCode": number, "flags": number}: a key-down for the application's key window
inline constexpr std::string_view windowKey = "window.key";
// {"pid": number, "bundleID": text}: that application became the frontmost one
inline constexpr std::string_view workspaceActivated = "workspace.activated";
// {"window": number, "node": number}: a click on a node of a presented window (numbered depth first);
// "link" (text) when it fell on a link of a text, "value" (text) when it chose a picker's or tab's value
inline constexpr std::string_view windowClick = "window.click";
// {"window": number}: the close button of a presented window pressed
inline constexpr std::string_view windowClose = "window.close";
// {"window": number, "key": bool}: the window lost the key focus to another application
inline constexpr std::string_view windowKeyStatus = "window.keyStatus";
// {"window": number, "text": text, "caret": number}: the input method's marked text for the key window
inline constexpr std::string_view windowCompose = "window.compose";
// {"window": number, "text": text}: the input method committed its text into the key window
inline constexpr std::string_view windowCommit = "window.commit";
// {"button": number}: a button of the application's alert pressed
inline constexpr std::string_view alertAnswer = "alert.answer";
// {"item": number}: a click on a presented status item, which opens its menu
inline constexpr std::string_view statusItemClick = "statusItem.click";
// {"item": number, "row": number, "title": text}: a row of a status item's menu chosen
inline constexpr std::string_view menuPick = "menu.pick";
// {"hotKey": number}: the keys of a registered hot key pressed
inline constexpr std::string_view hotkeyPressed = "hotkey.pressed";
}  // namespace SessionEventName

}  // namespace velloran
