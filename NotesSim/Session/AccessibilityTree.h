#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "Platform/Desktop/AXError.h"
#include "Platform/Desktop/SessionMessage.h"

namespace velloran {

// One element of an application in the session, as the accessibility interface sees it. What it does
// not override it does not support.
class AXNode {
public:
    virtual ~AXNode() = default;
    virtual AXResult<SessionValue> attribute(std::string_view name) = 0;
    virtual AXResult<SessionValue> parameterizedAttribute(std::string_view, const SessionValue&) {
        return AXError::parameterizedAttributeUnsupported;
    }
    virtual AXError setAttribute(std::string_view, const SessionValue&) { return AXError::attributeUnsupported; }
    virtual AXError performAction(std::string_view) { return AXError::actionUnsupported; }
};

// An element whose attributes a function answers, for the plain ones (an application, a window).
class AXAttributesNode : public AXNode {
public:
    using Attributes = std::function<AXResult<SessionValue>(std::string_view name)>;
    explicit AXAttributesNode(Attributes attributes) : attributes_(std::move(attributes)) {}
    AXResult<SessionValue> attribute(std::string_view name) override { return attributes_(name); }

private:
    Attributes attributes_;
};

// The elements of the session's applications by number, and the observers of their notifications.
// Main loop only.
class AccessibilityTree {
public:
    // Sends an event to a client of the session, by its number.
    using Sender = std::function<void(uint64_t client, const SessionEvent& event)>;

    // Takes an element out of the tree when it goes.
    class Registration {
    public:
        Registration() = default;
        Registration(AccessibilityTree* tree, AXElement element) : tree_(tree), element_(element) {}
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;

        const AXElement& element() const { return element_; }

    private:
        AccessibilityTree* tree_ = nullptr;
        AXElement element_;
    };

    explicit AccessibilityTree(Sender sender) : sender_(std::move(sender)) {}

    // The node must stay until its registration goes.
    [[nodiscard]] Registration add(int32_t pid, AXNode& node);
    [[nodiscard]] Registration addApplication(int32_t pid, AXNode& node);
    [[nodiscard]] Registration addSystemWide(AXNode& node);
    // None (a null pointer) for an element that is not, or no longer, in the tree.
    AXNode* find(const AXElement& element) const;

    // A client's observer of a notification from the element (from any element of its application,
    // for an application element); the registration's number.
    AXResult<int64_t> observe(uint64_t client, const AXElement& element, const std::string& notification);
    AXError unobserve(uint64_t client, int64_t registration);
    void forget(uint64_t client);
    // Tells every observer of it, as an event that reaches the client after the call in hand.
    void post(const AXElement& element, const std::string& notification);

private:
    struct Observer {
        uint64_t client;
        AXElement element;
        std::string notification;
    };

    void remove(const AXElement& element);

    Sender sender_;
    std::map<AXElement, AXNode*> nodes_;
    int64_t nextElementID_ = AXElement::applicationID + 1;
    std::map<int64_t, Observer> observers_;
    int64_t nextRegistration_ = 1;
};

}  // namespace velloran
