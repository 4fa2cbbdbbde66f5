#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Workspace.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

// The session's Notes is frontmost unless the test moves another application to the front.
class FrontmostWorkspace : public DesktopWorkspace {
public:
    std::optional<RunningApplication> front{RunningApplication{SessionTestbed::notesPID, "com.apple.Notes"}};
    std::optional<RunningApplication> frontmostApplication() const override { return front; }
};

// The session's accessibility with what a real Notes may answer instead: a body attribute replaced,
// something else shown over a point, the user acting just before an attribute is read, or a setting
// refused or carried out otherwise than asked.
class ScriptedAccessibility : public Accessibility {
public:
    explicit ScriptedAccessibility(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}

    std::map<std::string, AXResult<SessionValue>, std::less<>> bodyAnswers;
    std::map<std::string, AXResult<SessionValue>, std::less<>> parameterizedAnswers;
    int parameterizedReads = 0;
    // Changes the session's answer to a parameterized attribute.
    std::function<void(std::string_view name, const SessionValue& parameter, AXResult<SessionValue>& answer)> parameterizedChange;
    std::optional<AXElement> shownOnTop;
    std::function<void(std::string_view attribute)> beforeRead;
    std::optional<AXError> settingRefusal;
    std::function<SessionValue(std::string_view attribute, const SessionValue& value)> settingCarriedOut;

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override {
        if (beforeRead) beforeRead(name);
        if (element.id > AXElement::applicationID)
            if (auto replaced = bodyAnswers.find(name); replaced != bodyAnswers.end() && isBody(element)) return replaced->second;
        return inner_->attribute(element, name);
    }
    AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name, const SessionValue& parameter) override {
        ++parameterizedReads;
        if (auto replaced = parameterizedAnswers.find(name); replaced != parameterizedAnswers.end()) return replaced->second;
        auto answer = inner_->parameterizedAttribute(element, name, parameter);
        if (parameterizedChange) parameterizedChange(name, parameter, answer);
        return answer;
    }
    AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) override {
        if (settingRefusal) return *settingRefusal;
        return inner_->setAttribute(element, name, settingCarriedOut ? settingCarriedOut(name, value) : value);
    }
    AXError performAction(const AXElement& element, std::string_view action) override { return inner_->performAction(element, action); }
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override {
        if (shownOnTop) return *shownOnTop;
        return inner_->elementAtPosition(element, point);
    }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override {
        return inner_->observe(element, notification, std::move(handler));
    }

private:
    bool isBody(const AXElement& element) {
        auto role = inner_->attribute(element, "AXRole");
        return role.ok() && role.value() == SessionValue("AXTextArea");
    }

    std::shared_ptr<Accessibility> inner_;
};

}  // namespace velloran
