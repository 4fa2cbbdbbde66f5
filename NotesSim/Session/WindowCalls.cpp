// window.present, screens.*, mouse.*: the applications' own windows in the window server; and the
// hands' clicks on them.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionPeer.h"
#include "Platform/Desktop/SessionScreens.h"

namespace velloran::SessionCalls {

namespace {

// The application the hands click into; it must have presented something.
uint64_t presentingClient(SessionCore& core, const SessionArguments& arguments) {
    auto client = arguments.integer("client");
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615. A client
    // that has presented nothing is refused the same way, so the handlers below send no event for
    // it.
    if (client < 0 || !core.presented().hasPresented(static_cast<uint64_t>(client))) throw CallRefused{AXError::illegalArgument};
    return static_cast<uint64_t>(client);
}

}  // namespace

// Two sides meet in this table. Applications present their scenes and ask about screens and the
// pointer, under their own connection; the hands' calls come from one client but act on another,
// named by "client", by sending it an event.
void addWindows(CallTable& table) {
    table.add(SessionMethod::windowPresent, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        // Null when the value is not a dictionary, so such a call is refused before it reaches
        // what the client presented earlier.
        const auto* scene = arguments.value("scene").as<SessionDict>();
        if (!scene) throw CallRefused{AXError::illegalArgument};
        // Filed under the caller's own id, so a client cannot present in another's name.
        core.presented().present(caller.id(), *scene);
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::screensList, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        SessionArray screens;
        for (const auto& screen : core.presented().screens()) screens.push_back(SessionScreens::encode(screen));
        return AXResult<SessionValue>(std::move(screens));
    });
    table.add(SessionMethod::mouseLocation, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        return AXResult<SessionValue>(core.presented().pointer());
    });
    table.add(SessionMethod::handsClickWindow, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto client = presentingClient(core, arguments);
        SessionDict event{{"window", arguments.integer("window")}, {"node", arguments.integer("node")}};
        // Optional fields are copied only when the call has them, so the application can tell a
        // click without a row from one on row 0, and no value from an empty one.
        if (arguments.has("link")) event["link"] = arguments.text("link");
        if (arguments.has("row")) event["row"] = arguments.integer("row");
        if (arguments.has("value")) event["value"] = arguments.text("value");
        // What the page drew at that number, so a click on a layout that has changed since acts on nothing.
        if (arguments.has("kind")) event["kind"] = arguments.text("kind");
        if (arguments.has("title")) event["title"] = arguments.text("title");
        // Sent to the application clicked on, not to the caller. The empty answer that follows
        // does not tell what the click did there.
        core.sendEvent(client, SessionEvent{std::string(SessionEventName::windowClick), std::move(event)});
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::handsClickStatusItem, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto client = presentingClient(core, arguments);
        // The item's number is passed on as given; it is not compared here with what the client
        // presented.
        core.sendEvent(client, SessionEvent{std::string(SessionEventName::statusItemClick), {{"item", arguments.integer("item")}}});
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::handsPickMenu, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto client = presentingClient(core, arguments);
        // Item, row and title are read without has(), unlike the optional fields of a window
        // click, so the event carries all three.
        core.sendEvent(client, SessionEvent{std::string(SessionEventName::menuPick),
                                            {{"item", arguments.integer("item")},
                                             {"row", arguments.integer("row")},
                                             {"title", arguments.text("title")}}});
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::handsCloseWindow, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto client = presentingClient(core, arguments);
        // The application is only told of the close: its presented scene is not changed here.
        core.sendEvent(client, SessionEvent{std::string(SessionEventName::windowClose), {{"window", arguments.integer("window")}}});
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::handsAnswerAlert, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto client = presentingClient(core, arguments);
        // The event carries the button alone and names no alert, so the application has to know
        // which alert is being answered.
        core.sendEvent(client, SessionEvent{std::string(SessionEventName::alertAnswer), {{"button", arguments.integer("button")}}});
        return AXResult<SessionValue>(SessionValue());
    });
    table.add(SessionMethod::observeWindows, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        SessionArray clients;
        // Pairs each scene with its client's number, the one the hands' calls take as "client".
        // With nothing presented the answer is an empty array, not a refusal.
        for (const auto& [client, scene] : core.presented().scenes())
            clients.push_back(SessionDict{{"client", client}, {"scene", scene}});
        return AXResult<SessionValue>(std::move(clients));
    });
}

}  // namespace velloran::SessionCalls
