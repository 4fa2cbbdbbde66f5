/*
 * Turns posted keys and clicks into calls to the session that block for at most timeout_. True
 * means that the session answered without an error.
 */
#include "Platform/Desktop/SessionEventPosting.h"

#include "Platform/Unicode.h"

namespace velloran {

SessionEventPosting::SessionEventPosting(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

bool SessionEventPosting::postKey(std::optional<int32_t> pid, const PostedKey& key) {
    SessionDict arguments{{"keyCode", key.keyCode}, {"down", key.down}, {"flags", key.flags}, {"userData", key.userData}};
    // The process id and the characters are left out when there are none, so the session sees a
    // missing member instead of a placeholder value.
    if (pid) arguments.emplace("pid", *pid);
    if (!key.characters.empty()) arguments.emplace("characters", Unicode::fromUTF16(key.characters));
    return connection_->call(SessionMethod::postKey, std::move(arguments), timeout_).ok();
}

bool SessionEventPosting::postClick(const PostedClick& click) {
    return connection_->call(SessionMethod::postMouse, {{"point", click.point}, {"down", click.down}}, timeout_).ok();
}

}  // namespace velloran
