#pragma once

#include <optional>
#include <string_view>

namespace velloran {

// The answer of a permission the system may not have decided yet.
enum class AccessState { granted, denied, undetermined };

std::string_view toString(AccessState state);
std::optional<AccessState> parseAccessState(std::string_view name);

// What the editor's writes check of the permissions before each write, as one answer.
struct PermissionStates {
    bool accessibilityTrusted = false;
    bool canListenToEvents = false;
    bool canPostEvents = false;
    double secondsSinceLastInputEvent = 0;
};

// The user permissions that the editor enhancement and the writes into Notes need: trust for
// Accessibility, listening to and posting input events, the idle time of the input devices, and the
// Automation of another application. Safe to ask from any thread.
class Permissions {
public:
    virtual ~Permissions() = default;

    virtual bool accessibilityTrusted() const = 0;
    // Asks for Accessibility trust with the system's prompt; the answer arrives later.
    virtual void requestAccessibility() = 0;
    // Input monitoring as the input-device layer reports it.
    virtual AccessState inputMonitoring() const = 0;
    // Whether listening to key events is allowed now, without asking.
    virtual bool canListenToEvents() const = 0;
    virtual void requestListenToEvents() = 0;
    virtual bool canPostEvents() const = 0;
    // Seconds since the last input of a real keyboard or mouse.
    virtual double secondsSinceLastInputEvent() const = 0;
    // Whether this process may automate the application, asked without prompting: none when the
    // application is not running.
    virtual std::optional<bool> automation(std::string_view bundleIdentifier) const = 0;
    // All of the states above in one request where the system allows it; by default a request for each.
    virtual PermissionStates states() const {
        return {accessibilityTrusted(), canListenToEvents(), canPostEvents(), secondsSinceLastInputEvent()};
    }
};

// The answers of a session in which nothing serves these permissions: there is no accessibility bridge,
// no event tap and no running Notes app to ask. Nothing is granted, and input monitoring stays
// undetermined because no system decides it.
class UnservedPermissions : public Permissions {
public:
    bool accessibilityTrusted() const override { return false; }
    void requestAccessibility() override {}
    AccessState inputMonitoring() const override { return AccessState::undetermined; }
    bool canListenToEvents() const override { return false; }
    void requestListenToEvents() override {}
    bool canPostEvents() const override { return false; }
    double secondsSinceLastInputEvent() const override;
    std::optional<bool> automation(std::string_view) const override { return std::nullopt; }
};

}  // namespace velloran
