#pragma once

#include <functional>
#include <map>
#include <string_view>

#include "Platform/Desktop/Pasteboards.h"
#include "Platform/Desktop/SessionMessage.h"

namespace velloran {

class SessionCore;
class SessionPeer;

// Thrown by a call's handler to answer with an error instead of a value.
struct CallRefused {
    AXError error;
};

// A call's arguments by name, each read as the kind the call needs; a missing argument or one of
// another kind refuses the call with illegalArgument.
class SessionArguments {
public:
    explicit SessionArguments(const SessionDict& arguments) : arguments_(arguments) {}

    const SessionValue& value(std::string_view name) const;
    bool has(std::string_view name) const { return arguments_.contains(name); }
    std::string text(std::string_view name) const;
    int64_t integer(std::string_view name) const;
    bool boolean(std::string_view name) const;
    UTF16Range range(std::string_view name) const;
    AXElement element(std::string_view name) const;
    // "board": "general" or "font".
    PasteboardName board() const;

private:
    const SessionDict& arguments_;
};

// The session's handler of each call. A call family adds its handlers with one function, below.
class CallTable {
public:
    using Handler = std::function<AXResult<SessionValue>(SessionCore& core, SessionPeer& caller, const SessionArguments& arguments)>;

    void add(SessionMethod method, Handler handler);
    // The handler's answer; notImplemented for a call without a handler, failure when it throws
    // anything but CallRefused.
    AXResult<SessionValue> answer(SessionCore& core, SessionPeer& caller, const SessionCall& call) const;

private:
    std::map<SessionMethod, Handler> handlers_;
};

namespace SessionCalls {
void addAccessibility(CallTable& table);  // ax.*
void addPasteboards(CallTable& table);    // pasteboard.*
void addInput(CallTable& table);          // post.*, permissions.*, input.*, system.*
void addTaps(CallTable& table);           // tap.*, window.makeKey, hotkey.*
void addHands(CallTable& table);          // hands.*, observe.*
void addScripts(CallTable& table);        // script.*
void addWorkspace(CallTable& table);      // workspace.*, hands.activate
void addAppleEvents(CallTable& table);    // appleEvent.*
void addWindows(CallTable& table);        // window.present, screens.*, mouse.*, hands.click*, observe.windows
}  // namespace SessionCalls

}  // namespace velloran
