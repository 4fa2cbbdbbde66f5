#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

struct RunningApplication {
    int32_t pid = 0;
    std::string bundleIdentifier;  // empty when the application has none
    bool operator==(const RunningApplication&) const = default;
};

// A registration for activation notifications; they stop when this object goes.
class ActivationObservation {
public:
    virtual ~ActivationObservation() = default;
};

// The desktop's shared workspace: opening addresses with the program the user chose for them, and
// finding other applications.
class Workspace {
public:
    using ActivationHandler = std::function<void(const RunningApplication& activated)>;

    virtual ~Workspace() = default;
    // False when nothing could be asked to open the address.
    virtual bool open(const std::string& url) = 0;
    virtual bool isRunning(std::string_view bundleIdentifier) const = 0;
    // The version an installed application gives itself; none when it is not installed or does not say.
    virtual std::optional<std::string> applicationVersion(std::string_view bundleIdentifier) const = 0;
    // The application that has the user's attention; none when none is known.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Brings a running application to the front; false when it has quit or nothing could be asked.
    virtual bool activate(const RunningApplication&) { return false; }
    // `activated` runs on the main loop each time an application becomes the frontmost one, until the
    // observation goes; none when nothing reports activations.
    virtual std::unique_ptr<ActivationObservation> observeActivations(ActivationHandler) { return nullptr; }
};

// The Linux desktop: web and file addresses open with xdg-open, the user's chosen program for them.
// Other schemes (the settings panes of another system, say) have nothing to open them, and no other
// application is known here.
class DesktopWorkspace : public Workspace {
public:
    bool open(const std::string& url) override;
    bool isRunning(std::string_view) const override { return false; }
    std::optional<std::string> applicationVersion(std::string_view) const override { return std::nullopt; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

}  // namespace velloran
