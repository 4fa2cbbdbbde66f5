#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/AXError.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/Workspace.h"

namespace velloran {

// An observer's registration for one notification: its handler runs on the main loop for each
// notification until this object goes.
class AXObservation {
public:
    virtual ~AXObservation() = default;
};

// What a focus request asks besides the focused element.
struct AXFocusRequest {
    // Attributes of the focused element and of its "AXWindow".
    std::vector<std::string_view> attributes;
    std::vector<std::string_view> windowAttributes;
    // How many roles of the element's line, its own first and then each "AXParent"'s, to read; none at 0.
    int lineageRoles = 0;
    // Whether to say which application is frontmost.
    bool frontmost = false;
};

// The element that has the keyboard focus, with attributes of it and of its window, each answered on its
// own in the order asked; the window's are all `noValue` when the element names no window.
struct AXFocusedReading {
    AXElement element;
    std::vector<AXResult<SessionValue>> attributes;
    std::vector<AXResult<SessionValue>> windowAttributes;
    // The roles of the element and of its ancestors, nearest first, as many as asked or fewer where the
    // line ends; an empty text for a role that cannot be read.
    std::vector<std::string> lineageRoles;
};

// What one focus request found: the focused element, and the frontmost application when asked and told.
struct AXFocus {
    AXResult<AXFocusedReading> focused = AXError::noValue;
    // Whether the answer named the frontmost application (a session that does not know the question
    // leaves it to the workspace); `frontmost` is then none when no application is in front.
    bool frontmostTold = false;
    std::optional<RunningApplication> frontmost;
};

// The accessibility interface of other applications: their elements' attributes, parameterized
// attributes, settable attributes and actions, and observers of their notifications. The system-wide
// and application elements are made locally (AXElement). Whether this process is trusted is asked of
// Permissions. Main thread only.
class Accessibility {
public:
    using NotificationHandler = std::function<void(const AXElement& element, const std::string& notification)>;

    virtual ~Accessibility() = default;

    virtual AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) = 0;
    // Several attributes of one element in one request, each answered on its own, in the order asked.
    // By default one request per attribute.
    virtual std::vector<AXResult<SessionValue>> attributes(const AXElement& element, const std::vector<std::string_view>& names) {
        std::vector<AXResult<SessionValue>> answers;
        for (auto name : names) answers.push_back(attribute(element, name));
        return answers;
    }
    // The focused element of an application (or of the system-wide element), with what the request asks
    // of it, in one request. By default a request for each attribute and each step up its line, and no
    // word on the frontmost application.
    virtual AXFocus focusedAttributes(const AXElement& asked, const AXFocusRequest& request) {
        auto focused = attribute(asked, "AXFocusedUIElement");
        if (!focused.ok()) return {focused.error()};
        const auto* element = focused.value().as<AXElement>();
        if (!element) return {AXError::noValue};
        AXFocusedReading reading{*element, attributes(*element, request.attributes), {}, lineageRoles(*element, request.lineageRoles)};
        auto window = attribute(*element, "AXWindow");
        if (const auto* own = window.ok() ? window.value().as<AXElement>() : nullptr)
            reading.windowAttributes = attributes(*own, request.windowAttributes);
        else
            reading.windowAttributes.assign(request.windowAttributes.size(), AXError::noValue);
        return {std::move(reading)};
    }
    // The roles of an element's line, read a step at a time: see AXFocusedReading.
    std::vector<std::string> lineageRoles(const AXElement& element, int limit) {
        std::vector<std::string> roles;
        std::optional<AXElement> current = element;
        while (current && static_cast<int>(roles.size()) < limit) {
            auto read = attributes(*current, {"AXRole", "AXParent"});
            const auto* role = read[0].ok() ? read[0].value().text() : nullptr;
            roles.push_back(role ? *role : std::string());
            const auto* parent = read[1].ok() ? read[1].value().as<AXElement>() : nullptr;
            current = parent ? std::optional(*parent) : std::nullopt;
        }
        return roles;
    }
    virtual AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name,
                                                          const SessionValue& parameter) = 0;
    virtual AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) = 0;
    virtual AXError performAction(const AXElement& element, std::string_view action) = 0;
    // The element shown at a point of the screen, asked of the system-wide element (whatever window is
    // on top there) or of an application element (that application's windows only).
    virtual AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) = 0;
    // The notification from the element, or, for an application element, from any element of it.
    virtual AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                             NotificationHandler handler) = 0;
};

// No session: nothing is trusted, so every request fails as for an untrusted process.
class UnservedAccessibility : public Accessibility {
public:
    AXResult<SessionValue> attribute(const AXElement&, std::string_view) override { return AXError::apiDisabled; }
    AXFocus focusedAttributes(const AXElement&, const AXFocusRequest&) override { return {AXError::apiDisabled}; }
    AXResult<SessionValue> parameterizedAttribute(const AXElement&, std::string_view, const SessionValue&) override {
        return AXError::apiDisabled;
    }
    AXError setAttribute(const AXElement&, std::string_view, const SessionValue&) override { return AXError::apiDisabled; }
    AXError performAction(const AXElement&, std::string_view) override { return AXError::apiDisabled; }
    AXResult<AXElement> elementAtPosition(const AXElement&, SessionPoint) override { return AXError::apiDisabled; }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement&, const std::string&, NotificationHandler) override {
        return AXError::apiDisabled;
    }
};

}  // namespace velloran
