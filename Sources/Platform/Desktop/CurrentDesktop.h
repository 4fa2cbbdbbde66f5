#pragma once

#include <memory>

#include "Platform/Desktop/DesktopSessionWatcher.h"

namespace velloran {

// The desktop services the application's shell keeps for its whole life (its settings, diagnostics,
// menu actions and windows): each asks the services the watcher has at the moment of the call, so that
// they follow a session that starts or ends. The editor layer, built for one session, uses that
// session's own. Any thread.

class CurrentPermissions : public Permissions {
public:
    explicit CurrentPermissions(std::shared_ptr<const DesktopSessionWatcher> watcher) : watcher_(std::move(watcher)) {}

    bool accessibilityTrusted() const override;
    void requestAccessibility() override;
    AccessState inputMonitoring() const override;
    bool canListenToEvents() const override;
    void requestListenToEvents() override;
    bool canPostEvents() const override;
    double secondsSinceLastInputEvent() const override;
    std::optional<bool> automation(std::string_view bundleIdentifier) const override;
    PermissionStates states() const override;

private:
    std::shared_ptr<Permissions> now() const { return watcher_->current().permissions; }
    std::shared_ptr<const DesktopSessionWatcher> watcher_;
};

class CurrentWorkspace : public Workspace {
public:
    explicit CurrentWorkspace(std::shared_ptr<const DesktopSessionWatcher> watcher) : watcher_(std::move(watcher)) {}

    bool open(const std::string& url) override;
    bool revealFiles(const std::vector<std::string>& fileURLs) override;
    bool isRunning(std::string_view bundleIdentifier) const override;
    std::optional<std::string> applicationVersion(std::string_view bundleIdentifier) const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    bool activate(const RunningApplication& application) override;
    // Observes the workspace of the session there is now, for as long as it lasts.
    std::unique_ptr<ActivationObservation> observeActivations(ActivationHandler handler) override;

private:
    std::shared_ptr<Workspace> now() const { return watcher_->current().workspace; }
    std::shared_ptr<const DesktopSessionWatcher> watcher_;
};

class CurrentPasteboards : public Pasteboards {
public:
    explicit CurrentPasteboards(std::shared_ptr<const DesktopSessionWatcher> watcher) : watcher_(std::move(watcher)) {}

    int64_t changeCount(PasteboardName board) override;
    std::optional<std::vector<std::vector<std::string>>> itemTypes(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> itemData(PasteboardName board, size_t item, std::string_view type) override;
    std::vector<std::string> types(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> data(PasteboardName board, std::string_view type) override;
    int64_t clearContents(PasteboardName board) override;
    bool writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) override;

private:
    std::shared_ptr<Pasteboards> now() const { return watcher_->current().pasteboards; }
    std::shared_ptr<const DesktopSessionWatcher> watcher_;
};

}  // namespace velloran
