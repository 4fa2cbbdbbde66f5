#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/AXError.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// An observer's registration for one notification: its handler runs on the main loop for each
// notification until this object goes.
class AXObservation {
public:
    virtual ~AXObservation() = default;
};

// The element that has the keyboard focus, with attributes of it and of its window, each answered on its
// own in the order asked; the window's are all `noValue` when the element names no window.
struct AXFocusedReading {
    AXElement element;
    std::vector<AXResult<SessionValue>> attributes;
    std::vector<AXResult<SessionValue>> windowAttributes;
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
    // The focused element of an application (or of the system-wide element), with attributes of it and of
    // its "AXWindow", in one request. By default a request for each.
    virtual AXResult<AXFocusedReading> focusedAttributes(const AXElement& asked, const std::vector<std::string_view>& names,
                                                         const std::vector<std::string_view>& windowNames) {
        auto focused = attribute(asked, "AXFocusedUIElement");
        if (!focused.ok()) return focused.error();
        const auto* element = focused.value().as<AXElement>();
        if (!element) return AXError::noValue;
        AXFocusedReading reading{*element, attributes(*element, names), {}};
        auto window = attribute(*element, "AXWindow");
        if (const auto* own = window.ok() ? window.value().as<AXElement>() : nullptr)
            reading.windowAttributes = attributes(*own, windowNames);
        else
            reading.windowAttributes.assign(windowNames.size(), AXError::noValue);
        return reading;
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
    AXResult<AXFocusedReading> focusedAttributes(const AXElement&, const std::vector<std::string_view>&,
                                                 const std::vector<std::string_view>&) override {
        return AXError::apiDisabled;
    }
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
