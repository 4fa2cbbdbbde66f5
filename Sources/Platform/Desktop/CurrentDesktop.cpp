/*
 * Forwards each call to the service the watcher holds at that moment. now() copies the watcher's
 * services under its lock and returns a shared pointer to the one asked for, so a service replaced
 * by another thread in mid-call lives until the call returns. Nothing is kept between calls, and
 * two calls in a row may be answered by different sessions, or by a session and then the unserved
 * form.
 */
#include "Platform/Desktop/CurrentDesktop.h"

namespace velloran {

bool CurrentPermissions::accessibilityTrusted() const { return now()->accessibilityTrusted(); }
void CurrentPermissions::requestAccessibility() { now()->requestAccessibility(); }
AccessState CurrentPermissions::inputMonitoring() const { return now()->inputMonitoring(); }
bool CurrentPermissions::canListenToEvents() const { return now()->canListenToEvents(); }
void CurrentPermissions::requestListenToEvents() { now()->requestListenToEvents(); }
bool CurrentPermissions::canPostEvents() const { return now()->canPostEvents(); }
double CurrentPermissions::secondsSinceLastInputEvent() const { return now()->secondsSinceLastInputEvent(); }
PermissionStates CurrentPermissions::states() const { return now()->states(); }
std::optional<bool> CurrentPermissions::automation(std::string_view bundleIdentifier) const {
    return now()->automation(bundleIdentifier);
}

bool CurrentWorkspace::open(const std::string& url) { return now()->open(url); }
bool CurrentWorkspace::revealFiles(const std::vector<std::string>& fileURLs) { return now()->revealFiles(fileURLs); }
bool CurrentWorkspace::isRunning(std::string_view bundleIdentifier) const { return now()->isRunning(bundleIdentifier); }
std::optional<std::string> CurrentWorkspace::applicationVersion(std::string_view bundleIdentifier) const {
    return now()->applicationVersion(bundleIdentifier);
}
std::optional<RunningApplication> CurrentWorkspace::frontmostApplication() const { return now()->frontmostApplication(); }
bool CurrentWorkspace::activate(const RunningApplication& application) { return now()->activate(application); }
// The handler goes to the workspace of this moment and does not move to a later one; a caller who
// wants activations across sessions has to observe again after a change.
std::unique_ptr<ActivationObservation> CurrentWorkspace::observeActivations(ActivationHandler handler) {
    return now()->observeActivations(std::move(handler));
}

// A count kept from before a session change may come from another pasteboard service, so the two
// need not be comparable.
int64_t CurrentPasteboards::changeCount(PasteboardName board) { return now()->changeCount(board); }
std::optional<std::vector<std::vector<std::string>>> CurrentPasteboards::itemTypes(PasteboardName board) {
    return now()->itemTypes(board);
}
// The index is applied to the board as it stands at this call, which need not be the one an
// earlier itemTypes() listed.
std::optional<std::vector<uint8_t>> CurrentPasteboards::itemData(PasteboardName board, size_t item, std::string_view type) {
    return now()->itemData(board, item, type);
}
std::vector<std::string> CurrentPasteboards::types(PasteboardName board) { return now()->types(board); }
std::optional<std::vector<uint8_t>> CurrentPasteboards::data(PasteboardName board, std::string_view type) {
    return now()->data(board, type);
}
int64_t CurrentPasteboards::clearContents(PasteboardName board) { return now()->clearContents(board); }
bool CurrentPasteboards::writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) {
    return now()->writeItems(board, items);
}

}  // namespace velloran
