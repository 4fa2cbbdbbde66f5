#pragma once

#include <memory>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// Events posted into the desktop session, which delivers them later, as the platform does.
class SessionEventPosting : public EventPosting {
public:
    explicit SessionEventPosting(std::shared_ptr<SessionConnection> connection,
                                 Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    bool postKey(std::optional<int32_t> pid, const PostedKey& key) override;
    bool postClick(const PostedClick& click) override;

private:
    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
