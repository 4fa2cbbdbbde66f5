// tap.*, window.makeKey, hotkey.*: the application's taps on the user's keys, its windows' key focus,
// and its hot keys.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionPeer.h"
#include "Platform/Desktop/HotKeys.h"

namespace velloran::SessionCalls {

namespace {

// Turns the keyboard's yes or no about a tap or hot key number into an answer: false is refused as
// an illegal argument, true gives an empty value.
AXResult<SessionValue> tapDone(bool known) {
    if (!known) throw CallRefused{AXError::illegalArgument};
    return SessionValue();
}

}  // namespace

// The handlers pass caller.id() to the keyboard along with the number of a tap or hot key, so a
// number is looked up together with the client that names it.
void addTaps(CallTable& table) {
    table.add(SessionMethod::tapCreate, [](SessionCore& core, SessionPeer& caller, const SessionArguments&) {
        // As on the platform, a tap on the user's keys needs input monitoring.
        if (core.grants().input != AccessState::granted) throw CallRefused{AXError::apiDisabled};
        // The result goes back to the client, which names the tap by it in the enable, remove and
        // verdict calls.
        return AXResult<SessionValue>(core.keyboard().addTap(caller.id()));
    });
    table.add(SessionMethod::tapEnable, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        return tapDone(core.keyboard().enableTap(caller.id(), arguments.integer("tap")));
    });
    table.add(SessionMethod::tapRemove, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        return tapDone(core.keyboard().removeTap(caller.id(), arguments.integer("tap")));
    });
    table.add(SessionMethod::tapVerdict, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        auto verdict = arguments.text("verdict");
        // Checked here because the keyboard gets only a bool: without this, a misspelt "swallow"
        // would count as "pass".
        if (verdict != "pass" && verdict != "swallow") throw CallRefused{AXError::illegalArgument};
        // Whether the verdict counted; a late one did not.
        return AXResult<SessionValue>(core.keyboard().verdict(caller.id(), arguments.integer("tap"),
                                                              arguments.integer("key"), verdict == "swallow"));
    });
    table.add(SessionMethod::windowMakeKey, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        // With a window, the caller takes the key focus. Without one it gives the focus up, but
        // only if it holds it: when client 3 has the focus and client 5 calls without a window,
        // nothing changes and the call still succeeds.
        if (arguments.has("window"))
            core.keyboard().setKeyWindow(ClientKeyWindow{caller.id(), arguments.integer("window")});
        else if (core.keyboard().keyWindow() && core.keyboard().keyWindow()->client == caller.id())
            core.keyboard().setKeyWindow(std::nullopt);
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::hotkeyRegister, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        auto keyCode = arguments.integer("keyCode");
        auto modifiers = arguments.integer("modifiers");
        // Ranges are checked on the 64-bit values, before the casts below narrow them: a key code
        // of 65536 would otherwise become 0. The mask is widened before it is inverted, so bits
        // above the low 32 are refused as well as unknown low ones.
        if (keyCode < 0 || keyCode > 0xFFFF || modifiers < 0 || (modifiers & ~int64_t{HotKeyModifiers::all}) != 0)
            throw CallRefused{AXError::illegalArgument};
        auto hotKey = core.keyboard().addHotKey(caller.id(), static_cast<uint16_t>(keyCode),
                                                HotKeyModifiers::eventFlags(static_cast<uint32_t>(modifiers)));
        // Taken, by another application or by the system.
        if (!hotKey) throw CallRefused{AXError::cannotComplete};
        // The number that hotkeyUnregister later takes as "hotKey".
        return AXResult<SessionValue>(*hotKey);
    });
    table.add(SessionMethod::hotkeyUnregister, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        return tapDone(core.keyboard().removeHotKey(caller.id(), arguments.integer("hotKey")));
    });
}

}  // namespace velloran::SessionCalls
