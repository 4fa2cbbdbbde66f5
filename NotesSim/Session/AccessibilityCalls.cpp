// ax.*: the accessibility interface of the session's applications, for a trusted application.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"

namespace velloran::SessionCalls {

namespace {

// The element's node, for a caller the user trusts.
AXNode& trustedNode(SessionCore& core, const SessionArguments& arguments) {
    // The grant is tested before the lookup, so an untrusted caller gets apiDisabled whether or
    // not the element exists. Both refusals are thrown because the function returns a reference
    // and has no null to give.
    if (!core.grants().accessibility) throw CallRefused{AXError::apiDisabled};
    AXNode* node = core.accessibility().find(arguments.element("element"));
    if (!node) throw CallRefused{AXError::invalidUIElement};
    return *node;
}

// Each attribute of the node named in the array: {"value": ...} or {"error": number}.
SessionArray answersOf(AXNode& node, const SessionValue& asked) {
    const auto* names = asked.as<SessionArray>();
    if (!names) throw CallRefused{AXError::illegalArgument};
    SessionArray answers;
    for (const auto& name : *names) {
        // A name that is not text refuses the whole call, while an attribute the node cannot
        // answer only fills its own place with an error. Answers therefore line up with the names:
        // the third answer belongs to the third name.
        if (!name.text()) throw CallRefused{AXError::illegalArgument};
        auto answer = node.attribute(*name.text());
        if (answer.ok())
            answers.emplace_back(SessionDict{{"value", std::move(answer).value()}});
        else
            answers.emplace_back(SessionDict{{"error", static_cast<int64_t>(answer.error())}});
    }
    return answers;
}

// The node an element-valued attribute of `node` names; none when it names none.
AXNode* namedBy(SessionCore& core, AXNode& node, std::string_view attribute) {
    // The result stays in a local because `element` points into it until the lookup is over. A
    // failed read, a value that is no element and an element gone from the tree all end as null.
    auto named = node.attribute(attribute);
    const auto* element = named.ok() ? named.value().as<AXElement>() : nullptr;
    return element ? core.accessibility().find(*element) : nullptr;
}

// Turns a bare error code into a call's result: success becomes an empty value, and anything else
// is passed on as the error.
AXResult<SessionValue> done(AXError error) {
    if (error == AXError::success) return SessionValue();
    return error;
}

}  // namespace

// Handlers that touch an element go through trustedNode first. axIsTrusted and axUnobserve do
// without it, so both also work for a caller without the grant.
void addAccessibility(CallTable& table) {
    table.add(SessionMethod::axIsTrusted, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        bool trusted = core.grants().accessibility;
        // "prompt" is optional, hence the has() test before it is read. Asking only records the
        // request; the answer below is still the value read before it.
        if (!trusted && arguments.has("prompt") && arguments.boolean("prompt")) core.grants().requested.insert("accessibility");
        return AXResult<SessionValue>(trusted);
    });
    table.add(SessionMethod::axAttribute, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return trustedNode(core, arguments).attribute(arguments.text("attribute"));
    });
    // Each attribute answered on its own.
    table.add(SessionMethod::axAttributes, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return AXResult<SessionValue>(answersOf(trustedNode(core, arguments), arguments.value("attributes")));
    });
    // The element's focused element with attributes of it and of its window, all from one state of the
    // session: {"element": ..., "attributes": [...], "windowAttributes": [...]}, the last only when it
    // names a window. Asked for them, also "lineageRoles", the roles up the element's line, and
    // "frontmost", the frontmost application, which comes even when the focus cannot be read: then
    // beside the focus's "error".
    table.add(SessionMethod::axFocusedAttributes, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto& asked = trustedNode(core, arguments);
        bool tellFrontmost = arguments.has("frontmost") && arguments.boolean("frontmost");
        SessionDict answer;
        // Filled in before the focus is read, so that failed() can still send it along.
        if (tellFrontmost) {
            auto front = core.frontmost();
            answer.emplace("frontmost", SessionDict{{"pid", front.pid}, {"bundleID", front.bundleIdentifier}});
        }
        // Gives a focus failure one of two shapes. Without "frontmost" the call itself fails with
        // the error; with it the call succeeds and carries both "frontmost" and "error". It moves
        // `answer` out, so its result must be returned at once. A refusal thrown by answersOf
        // bypasses it, and then no "frontmost" is sent either.
        auto failed = [&](AXError error) {
            if (!tellFrontmost) return AXResult<SessionValue>(error);
            answer.emplace("error", static_cast<int64_t>(error));
            return AXResult<SessionValue>(std::move(answer));
        };
        auto focused = asked.attribute("AXFocusedUIElement");
        if (!focused.ok()) return failed(focused.error());
        // Points into `focused`, which has to live until the element is copied into the answer.
        const auto* element = focused.value().as<AXElement>();
        AXNode* node = element ? core.accessibility().find(*element) : nullptr;
        // Reached when the attribute holds something other than an element, or an element the tree
        // no longer has.
        if (!node) return failed(AXError::noValue);
        answer.emplace("element", *element);
        answer.emplace("attributes", answersOf(*node, arguments.value("attributes")));
        // The "windowAttributes" argument is read only once a window is found, so a focus without
        // a window does not need it.
        if (AXNode* window = namedBy(core, *node, "AXWindow"))
            answer.emplace("windowAttributes", answersOf(*window, arguments.value("windowAttributes")));
        if (arguments.has("lineageRoles")) {
            SessionArray roles;
            // The walk starts at the focused node itself and ends at the asked count or at the
            // first node without a findable parent. Asked for 5 on a node with two ancestors, it
            // gives 3 roles; asked for 0, an empty array. The count also ends the walk should the
            // parents form a loop.
            for (AXNode* step = node; step && static_cast<int64_t>(roles.size()) < arguments.integer("lineageRoles");
                 step = namedBy(core, *step, "AXParent")) {
                auto role = step->attribute("AXRole");
                // An unreadable role still takes a place as an empty string, so that index 1 stays
                // the parent and index 2 the grandparent.
                roles.emplace_back(role.ok() && role.value().text() ? *role.value().text() : std::string());
            }
            answer.emplace("lineageRoles", std::move(roles));
        }
        return AXResult<SessionValue>(std::move(answer));
    });
    table.add(SessionMethod::axParameterizedAttribute, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // A node that does not override parameterizedAttribute answers
        // parameterizedAttributeUnsupported from the base class.
        return trustedNode(core, arguments).parameterizedAttribute(arguments.text("attribute"), arguments.value("parameter"));
    });
    table.add(SessionMethod::axSetAttribute, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return done(trustedNode(core, arguments).setAttribute(arguments.text("attribute"), arguments.value("value")));
    });
    table.add(SessionMethod::axPerformAction, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return done(trustedNode(core, arguments).performAction(arguments.text("action")));
    });
    table.add(SessionMethod::axElementAtPosition, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // Called for its checks alone; the node is not needed, since Notes does the hit test.
        trustedNode(core, arguments);
        auto asked = arguments.element("element");
        const auto* point = arguments.value("point").as<SessionPoint>();
        if (!point) throw CallRefused{AXError::illegalArgument};
        // Notes' window is the only one on screen.
        bool askedNotes = asked == AXElement::systemWide() || asked == core.notes().application();
        // For another application's element the answer is noValue even where Notes' window covers
        // the point.
        auto found = askedNotes ? core.notes().elementAt(*point) : std::nullopt;
        if (!found) return AXResult<SessionValue>(AXError::noValue);
        return AXResult<SessionValue>(*found);
    });
    table.add(SessionMethod::axObserve, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        trustedNode(core, arguments);
        // The observer is filed under the caller's id, the same id that axUnobserve passes. The
        // number returned is the one that each event carries as "registration".
        auto registration = core.accessibility().observe(caller.id(), arguments.element("element"), arguments.text("notification"));
        if (!registration.ok()) return AXResult<SessionValue>(registration.error());
        return AXResult<SessionValue>(registration.value());
    });
    table.add(SessionMethod::axUnobserve, [](SessionCore& core, SessionPeer& caller, const SessionArguments& arguments) {
        // The caller's id goes along so that a client can end only its own registrations.
        return done(core.accessibility().unobserve(caller.id(), arguments.integer("registration")));
    });
}

}  // namespace velloran::SessionCalls
