#pragma once

#include <memory>

#include "Platform/Desktop/SessionConnection.h"
#include "Platform/Workspace.h"

namespace velloran {

// The desktop session's workspace: which of its applications is frontmost, their activations, and the
// session's Notes opening its own note links. Other addresses still open with the desktop's programs.
class SessionWorkspace : public DesktopWorkspace {
public:
    explicit SessionWorkspace(std::shared_ptr<SessionConnection> connection,
                              Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    bool open(const std::string& url) override;
    // None when the session does not answer.
    std::optional<RunningApplication> frontmostApplication() const override;
    bool activate(const RunningApplication& application) override;
    std::unique_ptr<ActivationObservation> observeActivations(ActivationHandler activated) override;

    // {"pid": number, "bundleID": text}, as the session writes an application; none for anything else.
    static std::optional<RunningApplication> application(const SessionDict& dict);

private:
    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
