/*
 * Keeps the map from element to node and the list of observers that notifications are matched
 * against. Adding a node yields a Registration whose end takes the element out again, together
 * with the observers set on it. Nodes are held by plain pointer, so a node must outlast its
 * Registration, and the tree must outlast them all.
 */
#include "NotesSim/Session/AccessibilityTree.h"

#include <utility>
#include <vector>

#include "Platform/Desktop/SessionMethod.h"

namespace velloran {

// A default-made or moved-from registration has no tree and removes nothing.
AccessibilityTree::Registration::~Registration() {
    if (tree_) tree_->remove(element_);
}

// Clearing the source's tree leaves exactly one registration to remove the element.
AccessibilityTree::Registration::Registration(Registration&& other) noexcept
    : tree_(std::exchange(other.tree_, nullptr)), element_(other.element_) {}

AccessibilityTree::Registration& AccessibilityTree::Registration::operator=(Registration&& other) noexcept {
    // Without this test a self-move would take the element out of the tree while the registration
    // still held it.
    if (this != &other) {
        if (tree_) tree_->remove(element_);
        tree_ = std::exchange(other.tree_, nullptr);
        element_ = other.element_;
    }
    return *this;
}

AccessibilityTree::Registration AccessibilityTree::add(int32_t pid, AXNode& node) {
    // Numbers are not reused, so a client's stale element finds nothing rather than a newer node.
    AXElement element{pid, nextElementID_++};
    nodes_[element] = &node;
    return {this, element};
}

AccessibilityTree::Registration AccessibilityTree::addApplication(int32_t pid, AXNode& node) {
    // The key follows from the pid alone, so a pid can have only one application registration at a
    // time.
    AXElement element = AXElement::application(pid);
    nodes_[element] = &node;
    return {this, element};
}

AccessibilityTree::Registration AccessibilityTree::addSystemWide(AXNode& node) {
    AXElement element = AXElement::systemWide();
    nodes_[element] = &node;
    return {this, element};
}

AXNode* AccessibilityTree::find(const AXElement& element) const {
    auto found = nodes_.find(element);
    return found == nodes_.end() ? nullptr : found->second;
}

void AccessibilityTree::remove(const AXElement& element) {
    nodes_.erase(element);
    // Only observers of exactly this element go; one set on its application stays.
    std::erase_if(observers_, [&](const auto& entry) { return entry.second.element == element; });
}

AXResult<int64_t> AccessibilityTree::observe(uint64_t client, const AXElement& element, const std::string& notification) {
    if (!find(element)) return AXError::invalidUIElement;
    for (const auto& [number, observer] : observers_)
        if (observer.client == client && observer.element == element && observer.notification == notification)
            return AXError::notificationAlreadyRegistered;
    int64_t number = nextRegistration_++;
    observers_[number] = {client, element, notification};
    return number;
}

AXError AccessibilityTree::unobserve(uint64_t client, int64_t registration) {
    auto found = observers_.find(registration);
    // Another client's number gets the same answer as an unknown one.
    if (found == observers_.end() || found->second.client != client) return AXError::notificationNotRegistered;
    observers_.erase(found);
    return AXError::success;
}

void AccessibilityTree::forget(uint64_t client) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.second.client == client; });
}

void AccessibilityTree::post(const AXElement& element, const std::string& notification) {
    // Events are gathered first, so that a sender that changes observers_ cannot upset the loop
    // over it.
    std::vector<std::pair<uint64_t, SessionEvent>> events;
    for (const auto& [number, observer] : observers_) {
        // An observer on the application of pid 40 hears element 7 of pid 40, but not one of pid
        // 41.
        bool fromIt = observer.element == element ||
                      (observer.element.isApplication() && observer.element.pid == element.pid);
        if (!fromIt || observer.notification != notification) continue;
        events.push_back({observer.client,
                          SessionEvent{std::string(SessionEventName::axNotification),
                                       {{"registration", number}, {"element", element}, {"notification", notification}}}});
    }
    for (const auto& [client, event] : events) sender_(client, event);
}

}  // namespace velloran
