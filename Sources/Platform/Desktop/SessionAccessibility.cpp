/*
 * Turns accessibility requests into calls over the session connection and reads the replies back
 * into typed results, with AXError::failure standing in for most replies of an unexpected shape.
 * Notifications come the other way: observe stores a handler under the registration number the
 * session answered with, and the subscription made in the constructor finds it by that number.
 * This object owns the handler map, while the subscription and the observations hold it weakly and
 * do nothing with it once it is gone. The map has no lock, so its users must stay on one thread.
 */
#include "Platform/Desktop/SessionAccessibility.h"

#include "Platform/Desktop/SessionWorkspace.h"

namespace velloran {

namespace {

SessionArray namesOf(const std::vector<std::string_view>& names) {
    SessionArray asked;
    for (auto name : names) asked.emplace_back(std::string(name));
    return asked;
}

// The answers of as many attributes as asked, each {"value": ...} or {"error": number}; `whole` stands
// for each when the reply has another shape.
std::vector<AXResult<SessionValue>> answersIn(const SessionValue* reply, size_t asked, AXError whole) {
    const auto* each = reply ? reply->as<SessionArray>() : nullptr;
    std::vector<AXResult<SessionValue>> out;
    for (size_t index = 0; index < asked; ++index) {
        // Answers are matched to names by position alone, so a reply of another length is not used
        // at all: three entries for four names give four times `whole`.
        const auto* entry = each && each->size() == asked ? (*each)[index].as<SessionDict>() : nullptr;
        const auto* value = entry ? member(*entry, "value") : nullptr;
        const auto* error = entry ? member(*entry, "error") : nullptr;
        auto number = error ? error->integer() : std::nullopt;
        // A value wins over an error in the same entry. An error number that is not known becomes
        // failure, while an entry with neither member, or with an error that is no whole number,
        // gets `whole`.
        if (value)
            out.emplace_back(*value);
        else
            out.emplace_back(number ? parseAXError(*number).value_or(AXError::failure) : whole);
    }
    return out;
}

}  // namespace

// Ends one registration when it is destroyed. It shares ownership of the connection, so the
// closing call can still be made after the SessionAccessibility that created it is gone.
class SessionAccessibility::Observation : public AXObservation {
public:
    Observation(std::shared_ptr<SessionConnection> connection, std::weak_ptr<Handlers> handlers, int64_t registration,
                Clock::Duration timeout)
        : connection_(std::move(connection)), handlers_(std::move(handlers)), registration_(registration), timeout_(timeout) {}
    ~Observation() override {
        // The handler goes before the call, so that a notification handled while the call is under
        // way finds nothing to run.
        if (auto handlers = handlers_.lock()) handlers->erase(registration_);
        // The answer is dropped: a destructor has nobody to report it to, and the local handler is
        // already gone.
        connection_->call(SessionMethod::axUnobserve, {{"registration", registration_}}, timeout_);
    }

private:
    std::shared_ptr<SessionConnection> connection_;
    std::weak_ptr<Handlers> handlers_;
    int64_t registration_;
    Clock::Duration timeout_;
};

SessionAccessibility::SessionAccessibility(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {
    // The weak pointer keeps the subscription from prolonging the map's life. An event that lacks
    // a member, has one of the wrong type or names an unknown registration is dropped silently.
    notifications_ = connection_->onEvent(
        std::string(SessionEventName::axNotification), [handlers = std::weak_ptr(handlers_)](const SessionDict& arguments) {
            auto known = handlers.lock();
            const auto* registration = member(arguments, "registration");
            const auto* element = member(arguments, "element");
            const auto* notification = member(arguments, "notification");
            if (!known || !registration || !element || !notification) return;
            auto number = registration->integer();
            const auto* from = element->as<AXElement>();
            const auto* name = notification->text();
            if (!number || !from || !name) return;
            if (auto handler = known->find(*number); handler != known->end()) {
                auto run = handler->second;  // the handler may end its own observation
                run(*from, *name);
            }
        });
}

AXResult<SessionValue> SessionAccessibility::attribute(const AXElement& element, std::string_view name) {
    return connection_->call(SessionMethod::axAttribute, {{"element", element}, {"attribute", std::string(name)}}, timeout_);
}

std::vector<AXResult<SessionValue>> SessionAccessibility::attributes(const AXElement& element,
                                                                    const std::vector<std::string_view>& names) {
    auto answer = connection_->call(SessionMethod::axAttributes, {{"element", element}, {"attributes", namesOf(names)}}, timeout_);
    // A call that failed gives its own error to each name; one that succeeded with a misshapen
    // reply gives failure to each. Either way the result has one entry per name, in the order
    // asked.
    return answersIn(answer.ok() ? &answer.value() : nullptr, names.size(), answer.ok() ? AXError::failure : answer.error());
}

// Fetches the focused element, its attributes, those of its window and, on request, the lineage
// and the frontmost application in a single call, so that they need no round trip each.
AXFocus SessionAccessibility::focusedAttributes(const AXElement& asked, const AXFocusRequest& request) {
    SessionDict arguments{{"element", asked},
                          {"attributes", namesOf(request.attributes)},
                          {"windowAttributes", namesOf(request.windowAttributes)}};
    // The two optional members are sent only when wanted; their absence means that they were not
    // asked for.
    if (request.lineageRoles > 0) arguments.emplace("lineageRoles", request.lineageRoles);
    if (request.frontmost) arguments.emplace("frontmost", true);
    auto answer = connection_->call(SessionMethod::axFocusedAttributes, std::move(arguments), timeout_);
    if (!answer.ok()) return {answer.error()};
    const auto* reply = answer.value().as<SessionDict>();
    if (!reply) return {AXError::failure};
    bool frontmostTold = false;
    std::optional<RunningApplication> frontmost;
    // Three outcomes: without the member, frontmostTold stays false; a member that is no
    // dictionary means told, but no application; a dictionary is read as the application.
    if (const auto* front = request.frontmost ? member(*reply, "frontmost") : nullptr) {
        frontmostTold = true;
        if (const auto* dict = front->as<SessionDict>()) frontmost = SessionWorkspace::application(*dict);
    }
    // Each answer is made where it is returned: a named one, moved out on several paths, trips GCC's
    // uninitialised-use warning in the optimised build.
    auto failed = [&](AXError error) { return AXFocus{error, frontmostTold, frontmost}; };
    // A focus the session could not read comes with its error, beside the frontmost application.
    if (const auto* error = member(*reply, "error")) {
        auto number = error->integer();
        return failed(number ? parseAXError(*number).value_or(AXError::failure) : AXError::failure);
    }
    // From here on a reply without a usable element is a failure, though it still carries what was
    // learnt of the frontmost application.
    const auto* element = member(*reply, "element");
    const auto* focused = element ? element->as<AXElement>() : nullptr;
    if (!focused) return failed(AXError::failure);
    // A focused element without a window has no window attributes to send.
    AXFocusedReading reading{*focused, answersIn(member(*reply, "attributes"), request.attributes.size(), AXError::failure),
                             answersIn(member(*reply, "windowAttributes"), request.windowAttributes.size(), AXError::noValue),
                             {}};
    const auto* lineage = member(*reply, "lineageRoles");
    if (const auto* roles = lineage ? lineage->as<SessionArray>() : nullptr) {
        // A role that is not text is kept as an empty string, so that the others keep their place
        // in the lineage.
        for (const auto& role : *roles) reading.lineageRoles.push_back(role.text() ? *role.text() : std::string());
    } else {
        // Also reached when no lineage was asked for, then with the request's count as it stands.
        reading.lineageRoles = lineageRoles(*focused, request.lineageRoles);
    }
    return AXFocus{std::move(reading), frontmostTold, std::move(frontmost)};
}

AXResult<SessionValue> SessionAccessibility::parameterizedAttribute(const AXElement& element, std::string_view name,
                                                                    const SessionValue& parameter) {
    return connection_->call(SessionMethod::axParameterizedAttribute,
                             {{"element", element}, {"attribute", std::string(name)}, {"parameter", parameter}}, timeout_);
}

AXError SessionAccessibility::setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) {
    return acted(SessionMethod::axSetAttribute, {{"element", element}, {"attribute", std::string(name)}, {"value", value}});
}

AXError SessionAccessibility::performAction(const AXElement& element, std::string_view action) {
    return acted(SessionMethod::axPerformAction, {{"element", element}, {"action", std::string(action)}});
}

AXResult<AXElement> SessionAccessibility::elementAtPosition(const AXElement& element, SessionPoint point) {
    auto answer = connection_->call(SessionMethod::axElementAtPosition, {{"element", element}, {"point", point}}, timeout_);
    if (!answer.ok()) return answer.error();
    // A successful answer that is not an element counts as a failure, not as an empty find.
    if (const auto* found = answer.value().as<AXElement>()) return *found;
    return AXError::failure;
}

// The returned object is the observation: dropping it ends the notifications, so the caller keeps
// it for as long as it wants them.
AXResult<std::unique_ptr<AXObservation>> SessionAccessibility::observe(const AXElement& element,
                                                                       const std::string& notification,
                                                                       NotificationHandler handler) {
    auto answer = connection_->call(SessionMethod::axObserve, {{"element", element}, {"notification", notification}}, timeout_);
    if (!answer.ok()) return answer.error();
    auto registration = answer.value().integer();
    // Without a number there is no key to store the handler under, so nothing is kept and the
    // caller gets a failure.
    if (!registration) return AXError::failure;
    (*handlers_)[*registration] = std::move(handler);
    return std::unique_ptr<AXObservation>(std::make_unique<Observation>(connection_, handlers_, *registration, timeout_));
}

// Shared by the requests that only act: whatever value a successful answer carries is ignored.
AXError SessionAccessibility::acted(SessionMethod method, SessionDict arguments) {
    auto answer = connection_->call(method, std::move(arguments), timeout_);
    return answer.ok() ? AXError::success : answer.error();
}

}  // namespace velloran
