/*
 * Joins a client to the session core within one process: lines given to send() go into the core,
 * and the core's lines come back through the receiver given to start(), before which send()
 * returns false.
 */
#include "NotesSim/Session/SessionLoopback.h"

#include <string>

namespace velloran {

SessionLoopback::SessionLoopback(SessionCore& core, MainLoop& loop)
    : core_(core), loop_(loop), home_(std::this_thread::get_id()) {}

SessionLoopback::~SessionLoopback() { close(); }

void SessionLoopback::start(Receiver received, Ended ended) {
    ended_ = std::move(ended);
    peer_ = core_.attach([received = std::move(received)](std::string_view line) { received(line); });
}

bool SessionLoopback::send(std::string_view line) {
    if (!peer_) return false;
    if (std::this_thread::get_id() == home_) {
        core_.receive(*peer_, line);
    } else {
        loop_.sync([&] {
            // Checked again, as the peer may have gone while this call waited for the loop.
            if (peer_) core_.receive(*peer_, line);
        });
    }
    return true;
}

void SessionLoopback::close() {
    if (!peer_) return;
    core_.detach(*peer_);
    // Cleared before ended_ runs, so a second close(), such as the destructor's, returns early.
    peer_.reset();
    if (ended_) ended_();
}

}  // namespace velloran
