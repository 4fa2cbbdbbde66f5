#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Workspace.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

// The session's Notes is frontmost unless the test moves another application to the front.
class FrontmostWorkspace : public DesktopWorkspace {
public:
    std::optional<RunningApplication> front{RunningApplication{SessionTestbed::notesPID, "com.apple.Notes"}};
    std::optional<RunningApplication> frontmostApplication() const override { return front; }
};

// The session's event posting, keeping what was posted; `afterKey` runs once a key has gone to Notes.
class RecordedPosting : public EventPosting {
public:
    explicit RecordedPosting(std::shared_ptr<EventPosting> inner) : inner_(std::move(inner)) {}
    std::vector<PostedKey> keys;
    std::vector<PostedClick> clicks;
    std::function<void(const PostedKey&)> afterKey;

    bool postKey(std::optional<int32_t> pid, const PostedKey& key) override {
        keys.push_back(key);
        bool posted = inner_->postKey(pid, key);
        if (afterKey) afterKey(key);
        return posted;
    }
    bool postClick(const PostedClick& click) override {
        clicks.push_back(click);
        return inner_->postClick(click);
    }
    // Presses of a key with exactly these flags.
    int64_t presses(uint16_t keyCode, uint64_t flags) const {
        int64_t count = 0;
        for (const auto& key : keys) count += key.down && key.keyCode == keyCode && key.flags == flags;
        return count;
    }

private:
    std::shared_ptr<EventPosting> inner_;
};

// The session's workspace, with a test's say on which application is in front: `frontmost` is told the
// session's answer and gives the one the editor sees.
class WatchedWorkspace : public Workspace {
public:
    explicit WatchedWorkspace(std::shared_ptr<Workspace> inner) : inner_(std::move(inner)) {}
    std::function<std::optional<RunningApplication>(std::optional<RunningApplication>)> frontmost;

    // A link this says yes to is taken and kept, as the system takes a link and Notes shows it later,
    // until letOpen().
    std::function<bool(const std::string& url)> holdsOpen;
    std::optional<std::string> heldOpen;

    bool open(const std::string& url) override {
        if (!holdsOpen || !holdsOpen(url)) return inner_->open(url);
        heldOpen = url;
        return true;
    }
    void letOpen() {
        if (heldOpen) inner_->open(*heldOpen);
        heldOpen.reset();
    }
    bool revealFiles(const std::vector<std::string>& fileURLs) override { return inner_->revealFiles(fileURLs); }
    bool isRunning(std::string_view bundleIdentifier) const override { return inner_->isRunning(bundleIdentifier); }
    std::optional<std::string> applicationVersion(std::string_view bundleIdentifier) const override {
        return inner_->applicationVersion(bundleIdentifier);
    }
    std::optional<RunningApplication> frontmostApplication() const override {
        auto front = inner_->frontmostApplication();
        return frontmost ? frontmost(std::move(front)) : front;
    }
    std::unique_ptr<ActivationObservation> observeActivations(ActivationHandler handler) override {
        return inner_->observeActivations(std::move(handler));
    }
    bool activate(const RunningApplication& application) override { return inner_->activate(application); }

private:
    std::shared_ptr<Workspace> inner_;
};

// The session's accessibility with what a real Notes may answer instead: a body attribute replaced,
// something else shown over a point, the user acting just before an attribute is read, a setting
// refused or carried out otherwise than asked, or no notifications.
class ScriptedAccessibility : public Accessibility {
public:
    explicit ScriptedAccessibility(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}

    std::map<std::string, AXResult<SessionValue>, std::less<>> bodyAnswers;
    std::map<std::string, AXResult<SessionValue>, std::less<>> parameterizedAnswers;
    int parameterizedReads = 0;
    // Changes the session's answer to an attribute of any element.
    std::function<void(std::string_view name, AXResult<SessionValue>& answer)> attributeChange;
    // Changes the session's answer to a parameterized attribute.
    std::function<void(std::string_view name, const SessionValue& parameter, AXResult<SessionValue>& answer)> parameterizedChange;
    std::optional<AXElement> shownOnTop;
    std::function<void(std::string_view attribute)> beforeRead;
    // Runs once Notes has carried out an action, with the element it was performed on.
    std::function<void(const AXElement& element, std::string_view action)> afterAction;
    std::optional<AXError> settingRefusal;
    std::function<SessionValue(std::string_view attribute, const SessionValue& value)> settingCarriedOut;
    // Every notification refused, as by a Notes that cannot be watched.
    std::optional<AXError> observingRefusal;

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override {
        if (beforeRead) beforeRead(name);
        if (element.id > AXElement::applicationID)
            if (auto replaced = bodyAnswers.find(name); replaced != bodyAnswers.end() && isBody(element)) return replaced->second;
        auto answer = inner_->attribute(element, name);
        if (attributeChange) attributeChange(name, answer);
        return answer;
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
    AXError performAction(const AXElement& element, std::string_view action) override {
        auto error = inner_->performAction(element, action);
        if (afterAction) afterAction(element, action);
        return error;
    }
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override {
        if (shownOnTop) return *shownOnTop;
        return inner_->elementAtPosition(element, point);
    }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override {
        if (observingRefusal) return *observingRefusal;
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
