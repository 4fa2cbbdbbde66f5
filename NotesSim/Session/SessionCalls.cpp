/*
 * Reads a call's arguments by kind and routes the call to the handler registered for its method.
 * The typed readers all go through the lookup by name and throw CallRefused on a mismatch, which
 * the table turns into the call's error, so handlers can read arguments without checking each one.
 */
#include "NotesSim/Session/SessionCalls.h"

#include <exception>

namespace velloran {

const SessionValue& SessionArguments::value(std::string_view name) const {
    auto found = arguments_.find(name);
    if (found == arguments_.end()) throw CallRefused{AXError::illegalArgument};
    return found->second;
}

std::string SessionArguments::text(std::string_view name) const {
    const auto* text = value(name).text();
    if (!text) throw CallRefused{AXError::illegalArgument};
    return *text;
}

int64_t SessionArguments::integer(std::string_view name) const {
    auto number = value(name).integer();
    if (!number) throw CallRefused{AXError::illegalArgument};
    return *number;
}

bool SessionArguments::boolean(std::string_view name) const {
    auto flag = value(name).boolean();
    // Tests whether the value is a boolean at all: an argument of false passes and is returned as
    // false.
    if (!flag) throw CallRefused{AXError::illegalArgument};
    return *flag;
}

UTF16Range SessionArguments::range(std::string_view name) const {
    const auto* range = value(name).as<UTF16Range>();
    if (!range) throw CallRefused{AXError::illegalArgument};
    return *range;
}

AXElement SessionArguments::element(std::string_view name) const {
    const auto* element = value(name).as<AXElement>();
    if (!element) throw CallRefused{AXError::illegalArgument};
    return *element;
}

PasteboardName SessionArguments::board() const {
    auto board = parsePasteboardName(text("board"));
    if (!board) throw CallRefused{AXError::illegalArgument};
    return *board;
}

// A second handler for the same method replaces the first.
void CallTable::add(SessionMethod method, Handler handler) { handlers_[method] = std::move(handler); }

AXResult<SessionValue> CallTable::answer(SessionCore& core, SessionPeer& caller, const SessionCall& call) const {
    auto handler = handlers_.find(call.method);
    if (handler == handlers_.end()) return AXError::notImplemented;
    try {
        // The arguments wrapper only refers to the call's dictionary, so a handler that defers
        // work must copy what it needs.
        return handler->second(core, caller, SessionArguments(call.arguments));
    } catch (const CallRefused& refused) {
        return refused.error;
    } catch (const std::exception&) {
        // What fails inside the app (a note that does not decode, a busy library) fails the call only.
        return AXError::failure;
    }
}

}  // namespace velloran
